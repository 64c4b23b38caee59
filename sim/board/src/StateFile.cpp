// Mapped state files of the device models.
#include "simboard/StateFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SimBoard {

// Maps fixed-size files into memory as state shared between processes. Open creates the
// directories and the file, pads a short file and maps it; Lock and Unlock then join a mutex for
// threads with a file lock for processes. MakeDirs creates one path level after another and
// accepts those that exist.
bool MakeDirs(const std::string& dir) {
  if (dir.empty()) return false;
  std::string part;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    part = dir.substr(0, pos);
    if (part.empty()) continue;
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeParentDirs(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  return MakeDirs(path.substr(0, slash));
}

StateFile::~StateFile() {
  if (m_data) ::munmap(m_data, m_size);
  if (m_fd >= 0) ::close(m_fd);
}

bool StateFile::Open(const std::string& path, size_t size, uint8_t fill) {
  // An object maps one file for its whole life; a second Open is refused.
  if (m_data || size == 0) return false;
  if (!MakeParentDirs(path)) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Whoever finds the file short fills it, under the lock, so two processes starting
  // together agree on the initial state.
  ::flock(fd, LOCK_EX);
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && static_cast<size_t>(st.st_size) < size) {
    m_created = true;
    size_t have = static_cast<size_t>(st.st_size);
    // Only the missing tail is filled: a 10 byte file opened with size 16 keeps its 10 bytes and
    // gains 6.
    std::string pad(size - have, static_cast<char>(fill));
    ok = ::pwrite(fd, pad.data(), pad.size(), static_cast<off_t>(have)) ==
         static_cast<ssize_t>(pad.size());
  }
  ::flock(fd, LOCK_UN);
  void* p = ok ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    ::close(fd);
    return false;
  }
  m_fd = fd;
  m_data = static_cast<uint8_t*>(p);
  m_size = size;
  return true;
}

void StateFile::Lock() {
  m_mutex.lock();
  // Only the outermost Lock takes the file lock; nested calls just raise the depth, which the
  // mutex guards.
  if (m_depth++ == 0 && m_fd >= 0) ::flock(m_fd, LOCK_EX);
}

void StateFile::Unlock() {
  // The file lock goes before the mutex; in the other order it could be dropped while the next
  // thread relies on it.
  if (--m_depth == 0 && m_fd >= 0) ::flock(m_fd, LOCK_UN);
  m_mutex.unlock();
}

}  // namespace SimBoard
