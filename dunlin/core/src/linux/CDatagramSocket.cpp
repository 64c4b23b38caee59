// UDP sockets: the common base, the receiver and the transmitter.
#include "CDatagramSocket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CDatagramReceive.h"
#include "CDatagramTransmit.h"

namespace XP {

// The socket and the one address it works with: the receiver binds to it, the transmitter sends to
// it.
struct CDatagramSocket::Handle_t {
  Handle_t(const CIpAddress& address, unsigned short port) : descriptor(-1), address(address, port) {}
  int descriptor;
  CInetSocketAddress address;
};

// A failed socket call leaves the object built but invalid; IsValid tells.
CDatagramSocket::CDatagramSocket(const CIpAddress& address, unsigned short port)
    : m_Handle(new Handle_t(address, port)) {
  m_Handle->descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (m_Handle->descriptor < 0) {
    std::perror("socket creation failed");
    m_Handle->descriptor = -1;
  }
}

CDatagramSocket::~CDatagramSocket() { CloseSocket(); }

// Joins the multicast group if an interface is given, then binds to the stored address. A failure
// closes the socket, which lets IsValid report the outcome later.
bool CDatagramSocket::Bind(const CIpAddress& interface) {
  if (!IsValid()) return false;
  // MinIpAddress stands for "no interface": the group join is skipped and the socket is only
  // bound, as for unicast reception.
  if (interface != CIpAddress::MinIpAddress) {
    ip_mreq request;
    std::memset(&request, 0, sizeof request);
    request.imr_multiaddr.s_addr = htonl(m_Handle->address.GetIpAddress().GetIpInt());
    request.imr_interface.s_addr = htonl(interface.GetIpInt());
    if (::setsockopt(m_Handle->descriptor, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0) {
      std::perror("setsocketopt failed");
      CloseSocket();
      return false;
    }
  }
  if (::bind(m_Handle->descriptor, m_Handle->address.GetSockAddr(), m_Handle->address.GetSockAddrLength()) != 0) {
    std::perror("bind failed");
    CloseSocket();
    return false;
  }
  return true;
}

bool CDatagramSocket::IsValid() const { return m_Handle->descriptor != -1; }

int CDatagramSocket::GetDescriptor() const { return m_Handle->descriptor; }

CInetSocketAddress& CDatagramSocket::GetAddress() { return m_Handle->address; }

// May be called repeatedly: after a failed Bind the destructor calls it again and finds -1, so the
// descriptor is not closed twice.
void CDatagramSocket::CloseSocket() {
  if (m_Handle->descriptor != -1) ::close(m_Handle->descriptor);
  m_Handle->descriptor = -1;
}

CDatagramReceive::CDatagramReceive(const CIpAddress& address, unsigned short port, const CIpAddress& interface)
    : CDatagramSocket(address, port) {
  // The result is dropped here; after a failure IsValid() is false and Read returns 0.
  Bind(interface);
}

// Receives one datagram. With ms at 0 it blocks until one arrives, otherwise poll limits the wait
// to ms milliseconds. Timeout, error, invalid socket and empty datagram all give 0.
unsigned int CDatagramReceive::Read(CSlice<unsigned char>& slice, unsigned int ms) {
  if (!IsValid()) {
    std::fprintf(stderr, "CDatagramReceive::Read() - Invalid socket\n");
    return 0;
  }
  if (ms != 0) {
    pollfd p{GetDescriptor(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(ms)) <= 0) return 0;
  }
  // The sender's address is written over the socket's own address structure.
  socklen_t length = GetAddress().GetSockAddrLength();
  // After a successful call GetAddress() therefore names the last sender, no longer the address
  // given to the constructor. A datagram longer than the slice is cut to fit.
  const ssize_t n = ::recvfrom(GetDescriptor(), slice.GetBegin(), slice.GetSize(), 0, GetAddress().GetSockAddr(),
                               &length);
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

// The socket is not bound to a local port, so the kernel picks one at the first send. An empty
// device leaves the choice of interface to the routing table.
CDatagramTransmit::CDatagramTransmit(const CIpAddress& address, unsigned short port, std::string device)
    : CDatagramSocket(address, port) {
  if (device.empty() || !IsValid()) return;
  char name[IFNAMSIZ];
  std::memset(name, 0, sizeof name);
  // Copies at most IFNAMSIZ - 1 characters. strncpy adds no NUL to a name that fills this length;
  // the zeroed last byte ends it.
  std::strncpy(name, device.c_str(), sizeof name - 1);
  // A failure is only printed: the socket stays valid and Write still sends, by the normal routes.
  if (::setsockopt(GetDescriptor(), SOL_SOCKET, SO_BINDTODEVICE, name, sizeof name) != 0)
    std::perror("SO_BINDTODEVICE failed");
}

// Sends the slice as one datagram to the address held in the handle. UDP gives no sign of
// delivery, so the count says only that the kernel took the data.
unsigned int CDatagramTransmit::Write(const CSlice<unsigned char>& slice) {
  if (!IsValid()) return 0;
  const ssize_t n = ::sendto(GetDescriptor(), slice.GetBegin(), slice.GetSize(), 0, GetAddress().GetSockAddr(),
                             GetAddress().GetSockAddrLength());
  return n > 0 ? static_cast<unsigned int>(n) : 0;
}

}  // namespace XP
