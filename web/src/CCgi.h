// CCgi: one web request as the handlers see it: its values (body before query string),
// its cookies, the files it uploaded, its parameters (chunk headers) and its reply.
//
// Built at the start of each request and destroyed at its end. The constructor prepares
// the upload directory (made 0700 when missing; not used when it is a link, not ours or
// open to others), removes stored uploads older than 1 second (the directory is read only
// when it changed since the last look, or that look left young uploads), parses the
// request (file parts stored only when the store gate agrees), and
// writes the request's debug records when "talon.uigate" logs at debug level. A request
// the parser refuses (IsRefused) has no values at all and runs no handler. Files the
// request stored that no handler moved away are removed when it ends (the destructor), so
// a refused, failed or unauthenticated upload leaves nothing behind.
//
// Threads: one request, one thread.
#pragma once

#include <string>

#include "CRequestIo.h"
#include "CRequestParser.h"

namespace Talon {

class CCgi {
 public:
  // uploadPath: the directory for uploaded files, kept as given (GetUploadPath) and
  // resolved under the path root for use.
  // gate: who may store files (see CRequestParser); none: anyone.
  CCgi(const std::string& uploadPath, CRequestIo& io,
       const CRequestParser::StoreGate_t& gate = CRequestParser::StoreGate_t());
  virtual ~CCgi();
  CCgi(const CCgi&) = delete;
  CCgi& operator=(const CCgi&) = delete;

  // The first request value of that name, or def.
  std::string GetREQValue(const std::string& name, const std::string& def) const;
  // The first cookie of that name, or def.
  std::string GetCookie(const std::string& name, const std::string& def) const;
  // Moves the file uploaded in field to target (deleting target first); true when moved.
  bool SaveFile(const std::string& field, const std::string& target);
  // The browser's name of the file uploaded in field, or "".
  std::string GetFilename(const std::string& field) const;
  const std::string& GetUploadPath() const { return m_UploadPath; }
  // The system path (before the path root) of a file stored in the upload directory, as
  // the framework is told it.
  std::string UploadSystemPath(const std::string& stored) const;

  bool IsRefused() const { return m_Refused; }
  // Refused because it carried files but named no live session or good credentials.
  bool IsUnauthenticated() const { return m_Values.IsUnauthenticated(); }
  // Why the request was refused ("" when it was not).
  const std::string& GetRefusal() const { return m_Values.Error(); }
  // The request's parameters (CGI variables such as "HTTP_CHUNKINDEX").
  const CRequestIo& Request() const { return m_Io; }
  // Writes reply text (header lines, the empty line, the body).
  void Write(const std::string& text) { m_Io.Write(text); }
  void Write(const char* data, size_t n) { m_Io.Write(data, n); }

  // How long a stored upload is kept for the handler that should take it.
  static constexpr int kUploadKeepSeconds = 1;

 private:
  void RemoveOldUploads(const std::string& dir) const;
  // Whether dir may hold old uploads: it changed since the last look, or that look left some.
  static bool MayHoldOldUploads(const std::string& dir);
  void WriteDebugRecords() const;

  CRequestParser m_Values;  // request values and cookies
  std::string m_UploadPath;
  CRequestIo& m_Io;
  bool m_Refused = false;
};

}  // namespace Talon
