// Descriptor-level file over open(2), read(2), write(2), lseek(2) and ioctl(2).
#include "CFile.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace XP {

struct CFile::Handle_t {
  int descriptor = -1;
};

namespace {

// Only APPEND and the two CREATE modes create a missing file; CREATE_NEW fails if the file exists.
// An unknown mode opens for reading only.
int OpenFlags(CFile::Mode_e mode) {
  switch (mode) {
    case CFile::READ_WRITE: return O_RDWR;
    case CFile::WRITE_ONLY: return O_WRONLY;
    case CFile::APPEND: return O_WRONLY | O_CREAT | O_APPEND;
    case CFile::CREATE_NEW: return O_WRONLY | O_CREAT | O_EXCL;
    case CFile::CREATE_TRUNC: return O_WRONLY | O_CREAT | O_TRUNC;
    case CFile::READ_ONLY:
    default: return O_RDONLY;
  }
}

// Permissions for a newly created file before the umask is applied: 0666 under umask 022 gives
// 0644. For an existing file open ignores them.
mode_t CreationMode(CFile::Access_e access) {
  switch (access) {
    case CFile::ACCESS_READ: return 0444;
    case CFile::ACCESS_READ_WRITE: return 0666;
    case CFile::ACCESS_ALL: return 0777;
    default: return 0;
  }
}

}  // namespace

CFile::CFile() : m_Handle(new Handle_t), m_Access(ACCESS_READ) {}

// The result of Open is dropped; the caller checks IsValid().
CFile::CFile(const std::string& path, Mode_e mode, Access_e access, bool sync)
    : m_Handle(new Handle_t), m_Access(access) {
  Open(path, mode, access, sync);
}

CFile::~CFile() { Close(); }

bool CFile::Open(const std::string& path, Mode_e mode, Access_e access, bool sync) {
  // Refusing here keeps an open descriptor from being overwritten and lost. m_Access stays as it
  // was in this case, but is replaced even if the open below fails.
  if (IsValid()) return false;
  m_Access = access;
  int flags = OpenFlags(mode) | O_CLOEXEC;
  if (sync) flags |= O_SYNC;
  int fd;
  // A signal can interrupt an open that blocks, on a FIFO for instance; the call is then repeated.
  do {
    fd = ::open(path.c_str(), flags, CreationMode(access));
  } while (fd < 0 && errno == EINTR);
  m_Handle->descriptor = fd;
  return fd >= 0;
}

// The descriptor is forgotten before close and the call is not repeated. Linux frees the number
// even when close reports an error, so a second close could hit a file another thread has just
// opened.
bool CFile::Close() {
  if (!IsValid()) return true;
  const int fd = m_Handle->descriptor;
  m_Handle->descriptor = -1;
  return ::close(fd) == 0;
}

bool CFile::IsValid() const { return m_Handle->descriptor != -1; }

// One read call, which may return less than asked for. 0 covers end of file, an error and a closed
// file alike.
unsigned int CFile::Read(CSlice<unsigned char>& slice) {
  if (!IsValid()) return 0;
  const ssize_t n = ::read(m_Handle->descriptor, slice.GetBegin(), slice.GetSize());
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

// One write call, which may take only part of the slice; the caller has to compare the count and
// write the rest.
unsigned int CFile::Write(const CSlice<unsigned char>& slice) {
  if (!IsValid()) return 0;
  const ssize_t n = ::write(m_Handle->descriptor, slice.GetBegin(), slice.GetSize());
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

// Waits until the kernel has passed the data to the device. Descriptors that do not support fsync,
// such as pipes, give false.
bool CFile::Flush() const { return IsValid() && ::fsync(m_Handle->descriptor) == 0; }

int CFile::GetOffset() const {
  if (!IsValid()) return -1;
  return static_cast<int>(::lseek(m_Handle->descriptor, 0, SEEK_CUR));
}

// Returns the resulting absolute offset, or -1 if the file is closed or can't seek.
int CFile::Seek(int offset) {
  if (!IsValid()) return -1;
  return static_cast<int>(::lseek(m_Handle->descriptor, offset, SEEK_CUR));
}

int CFile::SeekBegin(int offset) {
  if (!IsValid()) return -1;
  return static_cast<int>(::lseek(m_Handle->descriptor, offset, SEEK_SET));
}

int CFile::SeekEnd(int offset) {
  if (!IsValid()) return -1;
  return static_cast<int>(::lseek(m_Handle->descriptor, offset, SEEK_END));
}

// Finds the size by moving to the end and back. The offset belongs to the open file, so a read or
// write on another thread in between would use the wrong position. Where seeking is impossible the
// result is -1.
int CFile::GetSize() {
  if (!IsValid()) return -1;
  const off_t here = ::lseek(m_Handle->descriptor, 0, SEEK_CUR);
  const off_t end = ::lseek(m_Handle->descriptor, 0, SEEK_END);
  if (here >= 0) ::lseek(m_Handle->descriptor, here, SEEK_SET);
  return static_cast<int>(end);
}

bool CFile::IoControl(unsigned int request, void* argument) {
  if (!IsValid()) return false;
  // Only -1 is a failure; a request that answers with a positive number counts as success, and the
  // number is not passed on.
  return ::ioctl(m_Handle->descriptor, request, argument) != -1;
}

int CFile::GetDescriptor() const { return m_Handle->descriptor; }

CFile::Access_e CFile::GetAccess() const { return m_Access; }

}  // namespace XP
