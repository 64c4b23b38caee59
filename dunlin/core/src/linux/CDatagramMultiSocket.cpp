// Many multicast UDP sockets waited on through one epoll instance.
#include "CDatagramMultiSocket.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CInetSocketAddress.h"

namespace XP {

struct CDatagramMultiSocket::EpollInfo_t {
  int descriptor = -1;
  // The length doubles as the count of registered sockets; an element is not tied to a particular
  // socket.
  std::vector<epoll_event> events;  // one element per registered socket; filled by the wait
};

CDatagramMultiSocket::CDatagramMultiSocket() : m_Info(new EpollInfo_t) {
  m_Info->descriptor = ::epoll_create1(EPOLL_CLOEXEC);
  if (m_Info->descriptor < 0) m_Info->descriptor = -1;
}

// Closes only the epoll instance. Sockets still registered stay open, so the owner has to pass
// each descriptor to RemoveConnection first.
CDatagramMultiSocket::~CDatagramMultiSocket() {
  if (m_Info->descriptor == -1) return;
  if (!m_Info->events.empty())
    std::fprintf(stderr, "%s() %zu Sockets are still open!\n", "XP::CDatagramMultiSocket::~CDatagramMultiSocket()",
                 m_Info->events.size());
  ::close(m_Info->descriptor);
}

bool CDatagramMultiSocket::IsValid() const { return m_Info->descriptor != -1; }

// Creates a socket, joins the group on the given interface, binds and registers it with epoll.
// Every failing step closes the socket and returns -1, so the event array grows only for a fully
// registered one. The returned descriptor is the caller's key for Read and RemoveConnection.
int CDatagramMultiSocket::AddConnection(const CIpAddress& group, const CIpAddress& interface, unsigned short port,
                                        bool reuseAddress) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    std::perror("socket creation failed");
    return -1;
  }
  ip_mreq request;
  std::memset(&request, 0, sizeof request);
  request.imr_multiaddr.s_addr = htonl(group.GetIpInt());
  request.imr_interface.s_addr = htonl(interface.GetIpInt());
  if (::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
    std::perror("setsocketopt failed");
    ::close(fd);
    return -1;
  }
  // Has to precede bind, which is where the kernel checks the option.
  if (reuseAddress) {
    const int one = 1;
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
      std::perror("set address reuse failed");
      ::close(fd);
      return -1;
    }
  }
  // Binding to the group address instead of the wildcard keeps out datagrams sent to other
  // addresses on the same port.
  const CInetSocketAddress address(group, port);
  if (::bind(fd, address.GetSockAddr(), address.GetSockAddrLength()) != 0) {
    std::perror("Bind not successful");
    ::close(fd);
    return -1;
  }
  epoll_event event;
  std::memset(&event, 0, sizeof event);
  event.events = EPOLLIN;
  // Wait hands this value back to name the ready socket.
  event.data.fd = fd;
  if (::epoll_ctl(m_Info->descriptor, EPOLL_CTL_ADD, fd, &event) != 0) {
    std::perror("epoll_ctl failed");
    ::close(fd);
    return -1;
  }
  // One more slot lets a single wait report every socket at once.
  m_Info->events.resize(m_Info->events.size() + 1);
  return fd;
}

// Takes the socket out of epoll, then closes it. If epoll does not know the descriptor, it stays
// open and the count is unchanged.
bool CDatagramMultiSocket::RemoveConnection(int descriptor) {
  if (::epoll_ctl(m_Info->descriptor, EPOLL_CTL_DEL, descriptor, nullptr) != 0) {
    std::perror("epoll_ctl failed");
    return false;
  }
  ::close(descriptor);
  if (!m_Info->events.empty()) m_Info->events.resize(m_Info->events.size() - 1);
  return true;
}

int CDatagramMultiSocket::Wait(std::vector<int>& ready, int ms) {
  // epoll_wait refuses an array of length zero, so with no sockets the call is skipped and the
  // same error reported. A negative ms waits without limit.
  const int n = m_Info->events.empty()
                    ? -1
                    : ::epoll_wait(m_Info->descriptor, m_Info->events.data(), static_cast<int>(m_Info->events.size()), ms);
  // A wait interrupted by a signal also ends here, as WAIT_ERROR.
  if (n < 0) {
    if (m_Info->events.empty()) errno = EINVAL;  // an empty event array is an error
    std::perror("epoll_wait failed");
    return WAIT_ERROR;
  }
  if (n == 0) return WAIT_TIMEOUT;
  // Descriptors are appended; the caller empties ready between waits, or old entries remain in it.
  for (int i = 0; i < n; ++i) ready.push_back(m_Info->events[i].data.fd);
  return WAIT_READY;
}

// Takes one datagram; what does not fit the slice is discarded by the kernel. It blocks when
// nothing is queued, so call it for descriptors that Wait reported. The result 0 stands for an
// error as well as an empty datagram.
unsigned int CDatagramMultiSocket::Read(int descriptor, CSlice<unsigned char>& slice) {
  const ssize_t n = ::read(descriptor, slice.GetBegin(), slice.GetSize());
  if (n < 0) {
    std::perror("Read failed");
    return 0;
  }
  return static_cast<unsigned int>(n);
}

}  // namespace XP
