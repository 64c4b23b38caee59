// CRequestParser: reads a request's values, uploaded files and cookies (used by CCgi only).
//
// Values come from an "application/x-www-form-urlencoded" or "multipart/form-data" body
// (POST) and from the query string (GET), in that order; "+" and "%XX" are decoded, a "%"
// without two hex digits stays as it is. A multipart body is streamed: each file part
// becomes a new file in the upload directory (name kUploadPrefix + random, created
// exclusively with mode 0600) and adds the values field + ".savepath" (its path) and
// field + ".filename" (the browser's name without any "/" or "\" directory part); a part
// with an empty file name stores nothing; other parts are values. A body of another type
// is not read. Values the sender names like those of an upload (IsReservedName) are
// dropped. Cookies come from "HTTP_COOKIE" ("a=b; c=d", values %-decoded); malformed
// pairs are skipped.
//
// A request outside the limits is refused as a whole: Parse gives false, keeps no value
// and removes the files it stored. Refused: a body to read whose length is missing,
// not a number or shorter than stated; multipart without a boundary, with a boundary over
// 70 characters, a part header block over 8 KiB or no closing boundary; values (not
// files) over 4 MiB in all; more than 1,000 values; a name over 256 bytes; a decoded NUL
// in a name or value; a file part when there is no upload directory; file bytes over the
// upload cap; a file part when the store gate (if any) says no (IsUnauthenticated).
//
// The store gate is asked once, at the first file part, before anything is stored: it sees
// the body's values read so far and the query string's values, so that only a request that
// names a live session or good credentials makes the program write files.
//
// Threads: one request, one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace Talon {

class CRequestIo;

class CRequestParser {
 public:
  using Pairs_t = std::vector<std::pair<std::string, std::string>>;

  // Name prefix of stored uploads (the clean-up of old uploads looks for it).
  static constexpr const char* kUploadPrefix = "uigate-upload-";
  // The web server's request body limit (client_max_body_size of the nginx configuration).
  static constexpr uint64_t kUploadCap = 1024ull * 1024 * 1024;

  struct Limits_t {
    uint64_t uploadCap = kUploadCap;       // file bytes of one request
    size_t maxValueBytes = 4u << 20;       // names and values (not files) of one request
    size_t maxValues = 1000;
    size_t maxName = 256;
    size_t maxHeaderBlock = 8192;          // one part's header lines
    size_t maxBoundary = 70;
  };

  CRequestParser() = default;
  explicit CRequestParser(const Limits_t& limits) : m_limits(limits) {}
  ~CRequestParser() = default;
  CRequestParser(const CRequestParser&) = delete;
  CRequestParser& operator=(const CRequestParser&) = delete;

  // Whether files may be stored: (the body's values so far, the query string's values).
  using StoreGate_t = std::function<bool(const Pairs_t& body, const Pairs_t& query)>;

  // Reads the request; uploadDir is where file parts go ("": file parts are refused).
  // False when the request is refused (Error() says why).
  bool Parse(CRequestIo& io, const std::string& uploadDir, const StoreGate_t& gate = StoreGate_t());
  // The request was refused because the gate refused its files.
  bool IsUnauthenticated() const { return m_unauthenticated; }

  const Pairs_t& Values() const { return m_values; }
  const Pairs_t& Cookies() const { return m_cookies; }
  const std::string& Error() const { return m_error; }
  // The files this request stored (paths), whether or not something moved them since.
  const std::vector<std::string>& StoredFiles() const { return m_stored; }

  // "+" as space and "%XX" decoded; a "%" without two hex digits is kept.
  static std::string Decode(const std::string& text, bool plusIsSpace);
  // The browser's file name without its directory part ("C:\a\b.txt" gives "b.txt").
  static std::string BaseName(const std::string& name);
  // Names ending in ".savepath" or ".filename" belong to stored uploads: a sender's
  // values of such names are dropped, so no request names a file of its choice.
  static bool IsReservedName(const std::string& name);
  // The name=value pairs of an encoded text ("a=1&b=2"), decoded; empty and reserved names
  // left out.
  static Pairs_t DecodePairs(const std::string& text);

 private:
  struct Part_t;

  bool Refuse(const std::string& why);
  bool AddValue(const std::string& name, const std::string& value);
  bool AddEncoded(const std::string& text);
  void AddCookies(const std::string& header);
  bool ReadBody(CRequestIo& io, uint64_t length, std::string& body);
  bool ParseMultipart(CRequestIo& io, uint64_t length, const std::string& boundary, const std::string& uploadDir);
  bool StartPart(const std::string& headers, const std::string& uploadDir, Part_t& part);
  bool PartData(Part_t& part, const char* data, size_t n);
  bool EndPart(Part_t& part);

  Limits_t m_limits;
  Pairs_t m_values;
  Pairs_t m_cookies;
  std::string m_error;
  size_t m_valueBytes = 0;
  uint64_t m_fileBytes = 0;
  std::vector<std::string> m_stored;  // files stored by this request
  StoreGate_t m_gate;
  std::string m_query;
  bool m_gateAsked = false;
  bool m_unauthenticated = false;
};

}  // namespace Talon
