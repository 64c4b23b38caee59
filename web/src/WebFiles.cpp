// Files of uploads and downloads (see WebFiles.h).
#include "WebFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "CCgi.h"
#include "CFd.h"

namespace Talon {

unsigned long long WriteFileBytes(CCgi& cgi, const std::string& path, char* last) {
  // O_NONBLOCK: opening a FIFO must not stop the one thread; regular files ignore it.
  XP::CFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  // The type is checked on the open descriptor, not on the path, so the file tested is the very
  // one read below.
  if (!file.IsOpen() || ::fstat(file.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  unsigned long long sent = 0;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(file.Get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // A read error ends the loop just as the end of the file does; the caller sees only the count
    // of bytes sent so far.
    if (got <= 0) break;
    cgi.Write(buf, static_cast<size_t>(got));
    sent += static_cast<unsigned long long>(got);
    if (last) *last = buf[got - 1];
  }
  return sent;
}

void WriteDownloadHeaders(CCgi& cgi, const std::string& fileName, const char* contentType) {
  cgi.Write("content-disposition: attachment; filename=" + HeaderFileName(fileName) + "\n");
  cgi.Write(std::string("content-type: ") + contentType + "\n");
  // Goes last: its second newline ends the headers.
  cgi.Write("cache-control: no-cache\n\n");
}

std::string HeaderFileName(const std::string& name) {
  std::string safe = name;
  for (char& c : safe) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Compared as unsigned, since a signed char would put UTF-8 bytes below 0x20 and replace them.
    // Example: a"b;c becomes a_b_c.
    if (u < 0x20 || u == 0x7F || c == '"' || c == ';' || c == '\\' || c == '/') c = '_';
  }
  return safe;
}

}  // namespace Talon
