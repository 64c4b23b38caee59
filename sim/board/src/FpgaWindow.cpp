// The shared FPGA register window file.
#include "simboard/FpgaWindow.h"

#include "simboard/StateFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SimBoard {

bool FpgaWindow::Create(const std::string& path, unsigned registers) {
  if (registers == 0 || !MakeParentDirs(path)) return false;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  off_t want = static_cast<off_t>(registers) * 4;
  if (ok && st.st_size < want) ok = ::ftruncate(fd, want) == 0;
  ::close(fd);
  return ok;
}

FpgaWindow::~FpgaWindow() { Close(); }

bool FpgaWindow::Open(const std::string& path) {
  if (m_words) return false;
  // The error number says why, as the device's open would: missing (ENOENT from open),
  // no device behind the node (ENODEV: not a regular file), none answering (ENXIO: empty).
  int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0)
    error = errno;
  else if (!S_ISREG(st.st_mode))
    error = ENODEV;
  else if (st.st_size < 4)
    error = ENXIO;
  if (error) {
    ::close(fd);
    errno = error;
    return false;
  }
  size_t count = static_cast<size_t>(st.st_size) / 4;
  void* p = ::mmap(nullptr, count * 4, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  error = errno;
  ::close(fd);  // the mapping keeps the file
  if (p == MAP_FAILED) {
    errno = error;
    return false;
  }
  m_words = static_cast<uint32_t*>(p);
  m_count = static_cast<unsigned>(count);
  return true;
}

void FpgaWindow::Close() {
  if (m_words) ::munmap(m_words, static_cast<size_t>(m_count) * 4);
  m_words = nullptr;
  m_count = 0;
}

bool FpgaWindow::Read(unsigned reg, uint32_t& value) const {
  if (!m_words || reg >= m_count) {
    value = 0;
    return false;
  }
  value = __atomic_load_n(&m_words[reg], __ATOMIC_SEQ_CST);
  return true;
}

bool FpgaWindow::Write(unsigned reg, uint32_t value) {
  if (!m_words || reg >= m_count) return false;
  __atomic_store_n(&m_words[reg], value, __ATOMIC_SEQ_CST);
  return true;
}

}  // namespace SimBoard
