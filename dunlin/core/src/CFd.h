// A file descriptor that closes itself: the owner of a descriptor opened with the POSIX
// calls (open, openat) where a whole CFile is not needed. Not copyable; one thread at a time.
#pragma once

#include <unistd.h>

namespace XP {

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
    const int fd = m_fd;
    m_fd = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int m_fd;
};

}  // namespace XP
