// Files of the web API's uploads and downloads: a descriptor that closes itself, the bytes
// of a file written into a reply, and a file name made safe for a reply header.
// Stateless; one request, one thread.
#pragma once

#include <unistd.h>

#include <string>

namespace Talon {

class CCgi;

class CFd {
 public:
  explicit CFd(int fd = -1) : m_fd(fd) {}
  ~CFd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  int Get() const { return m_fd; }
  bool IsOpen() const { return m_fd >= 0; }
  // Closes now; false when the close reported an error (a write that did not reach the disk).
  bool Close() {
    int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd;
};

// Writes the exact bytes of the regular file at path (resolved already) in blocks; a link, a
// FIFO, a device, a directory or a file that does not open writes nothing. The bytes
// written.
unsigned long long WriteFileBytes(CCgi& cgi, const std::string& path);

// The header lines of a download: its file name, content type and no caching, then the
// empty line. The name is made safe for the header (HeaderFileName).
void WriteDownloadHeaders(CCgi& cgi, const std::string& fileName, const char* contentType);

// name with control bytes, '"', ';', '\' and '/' replaced by '_': it can neither end the
// header line nor add a parameter or a directory. Ordinary names stay as they are.
std::string HeaderFileName(const std::string& name);

}  // namespace Talon
