// Request values, uploads and cookies (see CRequestParser.h).
#include "CRequestParser.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "CPrivateDir.h"
#include "CRequestIo.h"

namespace Talon {

namespace {

// Upper size of one read from the request, both for a whole form body and for a multipart stream.
const size_t kChunk = 64 * 1024;
// Blanks a sender may put after a boundary before its line break.
const size_t kMaxPadding = 256;

// The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
// above 127 have where char is signed.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Strips blanks and tabs only, not line breaks; text made up of blanks alone gives an empty
// string.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers must test the sign before
// using the result.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parameters of a header value ("form-data; name=\"a\"; filename=\"b\""), keys
// lower-cased; quoted values are taken up to the next quote as they are (browsers send
// Windows paths with their backslashes).
std::vector<std::pair<std::string, std::string>> HeaderParams(const std::string& value) {
  // Walks from one ';' to the next, skipping what stands before the first. Each pass leaves i on
  // the next ';' or at npos, which ends the loop. The sample value above gives ("name", "a") and
  // ("filename", "b").
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = value.find(';');
  while (i != std::string::npos && i < value.size()) {
    ++i;  // past ';'
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    size_t keyEnd = value.find_first_of("=;", i);
    std::string key = Lower(Trim(value.substr(i, keyEnd == std::string::npos ? std::string::npos : keyEnd - i)));
    // A key without "=" is kept with an empty value.
    if (keyEnd == std::string::npos || value[keyEnd] == ';') {
      out.emplace_back(key, std::string());
      i = keyEnd;
      continue;
    }
    size_t v = keyEnd + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    std::string text;
    // Searching for the next ';' only after the closing quote lets a quoted file name such as
    // "a;b.txt" keep its semicolon. Without a closing quote the rest of the header is the value.
    if (v < value.size() && value[v] == '"') {
      size_t close = value.find('"', v + 1);
      text = value.substr(v + 1, close == std::string::npos ? std::string::npos : close - v - 1);
      i = close == std::string::npos ? std::string::npos : value.find(';', close);
    } else {
      size_t end = value.find(';', v);
      text = Trim(value.substr(v, end == std::string::npos ? std::string::npos : end - v));
      i = end;
    }
    out.emplace_back(key, text);
  }
  return out;
}

bool ParseLength(const std::string& text, uint64_t& out) {
  // Eighteen digits stay below 10^18 and so fit in uint64_t, which means strtoull cannot overflow.
  // The digits-only test also turns away signs and blanks, which strtoull would accept.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

}  // namespace

// The multipart part being read. ParseMultipart reuses one object for all parts, so Reset must
// drop everything of the previous one. It owns the descriptor but not the file on disk: removing
// that is up to Refuse, through m_stored. Copying is disabled because two copies would close the
// same descriptor.
struct CRequestParser::Part_t {
  bool skip = true;  // data dropped: no part yet, no name, or an empty file name
  bool isFile = false;
  std::string name, filename, value, path;
  int fd = -1;

  Part_t() = default;
  Part_t(const Part_t&) = delete;
  Part_t& operator=(const Part_t&) = delete;
  ~Part_t() { Close(); }
  // May be called repeatedly: with no open descriptor it reports success. fd becomes -1 even when
  // close fails, so the destructor cannot close a number that may by then belong to another file.
  bool Close() {
    bool ok = fd < 0 || ::close(fd) == 0;
    fd = -1;
    return ok;
  }
  void Reset() {
    Close();
    skip = true;
    isFile = false;
    name.clear();
    filename.clear();
    value.clear();
    path.clear();
  }
};

// Works in one pass and never rescans its output: "a%2Bb+c" gives "a+b c" when plusIsSpace is set,
// and "%2541" gives "%41", not "A". The result may hold any byte, NUL included, so callers check
// for that.
std::string CRequestParser::Decode(const std::string& text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string CRequestParser::BaseName(const std::string& name) {
  size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Always returns false, so that callers can write "return Refuse(...)". A stored file may still be
// open here; unlinking it then is fine, and the descriptor is closed when the Part_t goes.
bool CRequestParser::Refuse(const std::string& why) {
  m_error = why;
  m_values.clear();
  for (const auto& path : m_stored) ::unlink(path.c_str());
  m_stored.clear();
  return false;
}

// Body values, query values and the pairs made for uploads all pass through here, so the limits
// hold for their sum. With the default limit the 1,000th value is accepted and the 1,001st refuses
// the request.
bool CRequestParser::AddValue(const std::string& name, const std::string& value) {
  if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
    return Refuse("a value holds a NUL byte");
  if (name.size() > m_limits.maxName) return Refuse("a value name is too long");
  if (m_values.size() >= m_limits.maxValues) return Refuse("too many values");
  m_valueBytes += name.size() + value.size();
  if (m_valueBytes > m_limits.maxValueBytes) return Refuse("the values are too large");
  m_values.emplace_back(name, value);
  return true;
}

// The comparison is case-sensitive, and a name that consists of the suffix alone is reserved too.
bool CRequestParser::IsReservedName(const std::string& name) {
  auto endsWith = [&name](const char* suffix) {
    size_t n = std::strlen(suffix);
    return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
  };
  return endsWith(".savepath") || endsWith(".filename");
}

namespace {

// Calls add(name, value) for each decoded pair of text whose name is neither empty nor
// reserved; stops at the first false.
template <class Add>
bool ForEachPair(const std::string& text, Add add) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t amp = text.find('&', start);
    std::string pair = text.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    // One past the end stops the loop, since a start equal to the size still allows a last, empty
    // piece (as after "a=1&").
    start = amp == std::string::npos ? text.size() + 1 : amp + 1;
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // Decoding comes after splitting, so an encoded separator stays data: "a=1%262&b" gives a =
    // "1&2" and b = "". The reserved check needs the decoded name, or "f%2Esavepath" would slip
    // past it.
    std::string name = CRequestParser::Decode(pair.substr(0, eq), true);
    std::string value = eq == std::string::npos ? std::string() : CRequestParser::Decode(pair.substr(eq + 1), true);
    if (name.empty() || CRequestParser::IsReservedName(name)) continue;
    if (!add(name, value)) return false;
  }
  return true;
}

}  // namespace

bool CRequestParser::AddEncoded(const std::string& text) {
  return ForEachPair(text, [this](const std::string& name, const std::string& value) { return AddValue(name, value); });
}

// Applies none of the limits and does not touch m_values; for the query string they take effect
// when Parse adds it through AddEncoded.
CRequestParser::Pairs_t CRequestParser::DecodePairs(const std::string& text) {
  Pairs_t pairs;
  ForEachPair(text, [&pairs](const std::string& name, const std::string& value) {
    pairs.emplace_back(name, value);
    return true;
  });
  return pairs;
}

void CRequestParser::AddCookies(const std::string& header) {
  size_t start = 0;
  // Reaching maxValues ends the reading of cookies quietly, whereas too many values refuse the
  // request.
  while (start <= header.size() && m_cookies.size() < m_limits.maxValues) {
    size_t semi = header.find(';', start);
    std::string pair = Trim(header.substr(start, semi == std::string::npos ? std::string::npos : semi - start));
    start = semi == std::string::npos ? header.size() + 1 : semi + 1;
    // Only the first "=" separates, so "t=a=b" gives t the value "a=b".
    size_t eq = pair.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string name = Trim(pair.substr(0, eq));
    std::string value = Decode(Trim(pair.substr(eq + 1)), false);
    if (name.empty() || name.find_first_of(" \t\"") != std::string::npos || value.find('\0') != std::string::npos)
      continue;
    m_cookies.emplace_back(name, value);
  }
}

// Allocates the full length at once, so the caller must have bounded it first. Read may deliver
// less than asked for; only 0 counts as the end.
bool CRequestParser::ReadBody(CRequestIo& io, uint64_t length, std::string& body) {
  body.resize(static_cast<size_t>(length));
  size_t got = 0;
  while (got < body.size()) {
    size_t n = io.Read(&body[got], std::min(kChunk, body.size() - got));
    if (n == 0) return Refuse("the body is shorter than its length");
    got += n;
  }
  return true;
}

bool CRequestParser::Parse(CRequestIo& io, const std::string& uploadDir, const StoreGate_t& gate) {
  m_gate = gate;
  m_query = io.GetEnv("QUERY_STRING");
  m_gateAsked = false;
  m_unauthenticated = false;
  m_values.clear();
  m_cookies.clear();
  m_error.clear();
  m_valueBytes = 0;
  m_fileBytes = 0;
  AddCookies(io.GetEnv("HTTP_COOKIE"));

  const std::string type = io.GetEnv("CONTENT_TYPE");
  const std::string media = Lower(Trim(type.substr(0, type.find(';'))));
  const bool urlEncoded = media == "application/x-www-form-urlencoded";
  const bool multipart = media == "multipart/form-data";
  if (urlEncoded || multipart) {
    uint64_t length = 0;
    const std::string lengthText = io.GetEnv("CONTENT_LENGTH");
    if (lengthText.empty()) {
      // Without a length, one trial read tells an empty body, which is allowed to go on with
      // length 0, from one whose size is unknown.
      char c;
      if (io.Read(&c, 1) != 0) return Refuse("a body without a length");
    } else if (!ParseLength(lengthText, length)) {
      return Refuse("a body length that is not a number");
    }
    if (urlEncoded) {
      // Checked before ReadBody, which would otherwise allocate whatever length the sender states.
      if (length > m_limits.maxValueBytes) return Refuse("the values are too large");
      std::string body;
      if (!ReadBody(io, length, body) || !AddEncoded(body)) return false;
    } else {
      std::string boundary;
      // Taken from the original header, not the lower-cased media, because a boundary is
      // case-sensitive. If it is given twice, the last one counts.
      for (const auto& p : HeaderParams(type))
        if (p.first == "boundary") boundary = p.second;
      if (boundary.empty()) return Refuse("multipart without a boundary");
      if (boundary.size() > m_limits.maxBoundary) return Refuse("a boundary over 70 characters");
      if (!ParseMultipart(io, length, boundary, uploadDir)) return false;
    }
  }
  // The query string comes last, so a limit it breaks also discards the body's values and stored
  // files.
  return AddEncoded(m_query);
}

// Returning true does not mean the part is wanted: Reset has set skip, and it stays set until the
// part has a name and, for a file, a file name. PartData and EndPart then ignore the part.
bool CRequestParser::StartPart(const std::string& headers, const std::string& uploadDir, Part_t& part) {
  part.Reset();
  if (headers.find('\0') != std::string::npos) return Refuse("a part header holds a NUL byte");
  bool hasName = false, hasFilename = false;
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    std::string line = headers.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? headers.size() : end + 2;
    size_t colon = line.find(':');
    if (colon == std::string::npos || Lower(Trim(line.substr(0, colon))) != "content-disposition") continue;
    for (const auto& p : HeaderParams(line.substr(colon + 1))) {
      if (p.first == "name") {
        hasName = true;
        part.name = p.second;
      } else if (p.first == "filename") {
        hasFilename = true;
        part.filename = p.second;
      }
    }
  }
  if (!hasName || part.name.empty()) return true;  // nothing to name it by: dropped
  if (part.name.size() > m_limits.maxName) return Refuse("a value name is too long");
  part.isFile = hasFilename;
  if (hasFilename && part.filename.empty()) return true;  // no file chosen: nothing stored
  part.skip = false;
  if (!part.isFile) return true;
  if (uploadDir.empty()) return Refuse("a file part but no usable upload directory");
  // At this point m_values holds only the parts that came before this file, so form fields the
  // gate needs must precede the first file. The query string is decoded separately because Parse
  // has not added it yet.
  if (m_gate && !m_gateAsked) {
    m_gateAsked = true;
    m_unauthenticated = !m_gate(m_values, DecodePairs(m_query));
  }
  if (m_unauthenticated) return Refuse("a file part of a request without a session or credentials");
  std::string tmpl = CPrivateDir::WithSlash(uploadDir) + kUploadPrefix + "XXXXXX";
  // mkostemp replaces the X characters in tmpl with the name it chose, so tmpl is the real path
  // only after this call. It is recorded in m_stored straight away so that any later refusal
  // removes the file.
  int fd = ::mkostemp(&tmpl[0], O_CLOEXEC);  // O_EXCL, mode 0600
  if (fd < 0) return Refuse("cannot store an uploaded file: " + std::string(std::strerror(errno)));
  part.fd = fd;
  part.path = tmpl;
  m_stored.push_back(tmpl);
  return true;
}

bool CRequestParser::PartData(Part_t& part, const char* data, size_t n) {
  if (part.skip || n == 0) return true;
  if (!part.isFile) {
    // m_valueBytes covers finished values only, so the name and the text gathered so far are added
    // here. A growing value is thus refused before it exceeds the limit in memory.
    if (m_valueBytes + part.name.size() + part.value.size() + n > m_limits.maxValueBytes)
      return Refuse("the values are too large");
    part.value.append(data, n);
    return true;
  }
  m_fileBytes += n;
  if (m_fileBytes > m_limits.uploadCap) return Refuse("the uploaded files are too large");
  // write may take only part of the data or be interrupted by a signal, so it repeats until all
  // bytes are stored.
  while (n > 0) {
    ssize_t w = ::write(part.fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Refuse("cannot store an uploaded file: " + std::string(std::strerror(errno)));
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool CRequestParser::EndPart(Part_t& part) {
  if (part.skip) return true;
  if (!part.isFile) return IsReservedName(part.name) || AddValue(part.name, part.value);
  // close can report a write error that write itself did not, so the values are added only after
  // it succeeds.
  if (!part.Close()) return Refuse("cannot store an uploaded file");
  // Both suffixes are 9 characters long and AddValue checks the full name, so with the default
  // limit of 256 a file field's name can have at most 247. Each file also uses two of the allowed
  // values.
  return AddValue(part.name + ".savepath", part.path) && AddValue(part.name + ".filename", BaseName(part.filename));
}

// A state machine over a sliding buffer: each state either consumes bytes by moving pos, or calls
// more() and tries again with a longer buffer. Memory stays bounded because no state lets
// unconsumed bytes pile up without limit.
bool CRequestParser::ParseMultipart(CRequestIo& io, uint64_t length, const std::string& boundary,
                                    const std::string& uploadDir) {
  const std::string delim = "\r\n--" + boundary;
  // The first boundary may open the body without a line break before it.
  std::string buf = "\r\n";
  size_t pos = 0;  // start of the bytes not yet consumed
  uint64_t left = length;
  bool shortBody = false;
  std::vector<char> chunk(kChunk);
  // Adds the next piece of the body, never reading past the stated length. It may shift the buffer
  // and set pos to 0, so offsets found earlier are void after a call; that is why the states start
  // over.
  auto more = [&]() -> bool {
    if (left == 0) return false;
    size_t got = io.Read(chunk.data(), static_cast<size_t>(std::min<uint64_t>(chunk.size(), left)));
    if (got == 0) {
      shortBody = true;
      return false;
    }
    left -= got;
    // Erasing only when at least half is consumed means that no more bytes are moved than dropped,
    // which keeps the copying cheap.
    if (pos > 0 && pos >= buf.size() / 2) {
      buf.erase(0, pos);
      pos = 0;
    }
    buf.append(chunk.data(), got);
    return true;
  };
  auto ended = [&]() {
    return Refuse(shortBody ? "the body is shorter than its length" : "multipart without its closing boundary");
  };
  enum { PREAMBLE, AFTER_DELIMITER, HEADERS, DATA } state = PREAMBLE;
  Part_t part;
  for (;;) {
    switch (state) {
      case PREAMBLE: {
        size_t at = buf.find(delim, pos);
        if (at == std::string::npos) {
          // Keeps one byte less than the delimiter, in case it is split between reads. With
          // boundary "X" the delimiter has 5 bytes: of 12 unconsumed bytes 8 are skipped and 4
          // stay.
          if (buf.size() - pos >= delim.size()) pos = buf.size() - delim.size() + 1;
          if (!more()) return ended();
          break;
        }
        pos = at + delim.size();
        state = AFTER_DELIMITER;
        break;
      }
      case AFTER_DELIMITER: {
        // "--" closes the body; else optional blanks and a line break open a part.
        if (buf.size() - pos < 2) {
          if (!more()) return ended();
          break;
        }
        // Whatever follows the closing boundary is left unread.
        if (buf.compare(pos, 2, "--") == 0) return true;
        size_t p = pos;
        while (p < buf.size() && (buf[p] == ' ' || buf[p] == '\t')) ++p;
        // Tested before asking for more data, so an endless run of blanks cannot grow the buffer.
        if (p - pos > kMaxPadding) return Refuse("a malformed boundary line");
        if (buf.size() - p < 2) {
          if (!more()) return ended();
          break;
        }
        if (buf.compare(p, 2, "\r\n") != 0) return Refuse("a malformed boundary line");
        pos = p + 2;
        state = HEADERS;
        break;
      }
      case HEADERS: {
        if (buf.size() - pos < 2) {
          if (!more()) return ended();
          break;
        }
        // A line break right at pos means a part without headers: only those 2 bytes are passed
        // over, against 4 for the blank line after real headers. StartPart then finds no name and
        // the part is dropped.
        size_t end = buf.compare(pos, 2, "\r\n") == 0 ? pos : buf.find("\r\n\r\n", pos);
        if (end == std::string::npos) {
          if (buf.size() - pos > m_limits.maxHeaderBlock) return Refuse("a part header block over 8 KiB");
          if (!more()) return ended();
          break;
        }
        // Needed besides the check above, because a single read of up to 64 KiB can bring in an
        // oversized block together with its end.
        if (end - pos > m_limits.maxHeaderBlock) return Refuse("a part header block over 8 KiB");
        std::string headers = buf.substr(pos, end - pos);
        pos = end == pos ? end + 2 : end + 4;
        if (!StartPart(headers, uploadDir, part)) return false;
        state = DATA;
        break;
      }
      case DATA: {
        size_t at = buf.find(delim, pos);
        if (at == std::string::npos) {
          // Keep the bytes that may begin a delimiter; the rest is the part's.
          size_t keep = delim.size() - 1;
          if (buf.size() - pos > keep) {
            size_t n = buf.size() - pos - keep;
            if (!PartData(part, buf.data() + pos, n)) return false;
            pos += n;
          }
          if (!more()) return ended();
          break;
        }
        // The line break before the boundary belongs to the delimiter, so it does not become part
        // of the value or file.
        if (!PartData(part, buf.data() + pos, at - pos) || !EndPart(part)) return false;
        part.Reset();
        pos = at + delim.size();
        state = AFTER_DELIMITER;
        break;
      }
    }
  }
}

}  // namespace Talon
