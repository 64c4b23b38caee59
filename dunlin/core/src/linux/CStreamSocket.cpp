// Connected stream socket over socket(2), connect(2), read(2) and write(2).
#include "CStreamSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "MyPrintf.h"

namespace XP {

struct CStreamSocket::Handle_t {
  int descriptor = -1;
};

CStreamSocket::CStreamSocket() : m_Handle(new Handle_t) {}

CStreamSocket::CStreamSocket(const ISocketAddress& address) : m_Handle(new Handle_t) { Connect(address); }

CStreamSocket::~CStreamSocket() {
  if (m_Handle->descriptor != -1) ::close(m_Handle->descriptor);
}

bool CStreamSocket::Connect(const ISocketAddress& address) {
  if (IsValid()) return false;
  const int fd = ::socket(address.GetSockAddr()->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    MyPrintf("socket() failed");
    return false;
  }
  // An interrupted connect (the thread wake-up signal) fails like any other: the caller
  // is being stopped.
  if (::connect(fd, address.GetSockAddr(), address.GetSockAddrLength()) != 0) {
    MyPrintf("connect() failed");
    ::close(fd);
    return false;
  }
  m_Handle->descriptor = fd;
  return true;
}

bool CStreamSocket::IsValid() const { return m_Handle->descriptor != -1; }

unsigned int CStreamSocket::Read(CSlice<unsigned char>& slice) {
  if (!IsValid()) return 0;
  const ssize_t n = ::read(m_Handle->descriptor, slice.GetBegin(), slice.GetSize());
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

unsigned int CStreamSocket::Read(CSlice<unsigned char>& slice, unsigned int ms) {
  if (!IsValid()) return 0;
  pollfd p{m_Handle->descriptor, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return 0;
  return Read(slice);
}

unsigned int CStreamSocket::Write(const CSlice<unsigned char>& slice) {
  if (!IsValid()) return 0;
  // A peer that has gone away must give an error, not end the process with SIGPIPE.
  const ssize_t n = ::send(m_Handle->descriptor, slice.GetBegin(), slice.GetSize(), MSG_NOSIGNAL);
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

}  // namespace XP
