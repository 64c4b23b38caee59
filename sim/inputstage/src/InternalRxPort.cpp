// The FPGA's internal receive port on eth1's wire (see InternalRxPort.h).
#include "siminput/InternalRxPort.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SimInput {

namespace {

constexpr size_t kEthHeader = 14;
constexpr size_t kUdpHeader = 8;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

InternalRxPort::Filter_t InternalRxPort::ReadFilter(const SimBoard::FpgaWindow& window) {
  Filter_t filter;
  uint32_t state = 0, valid = 0, port = 0, high = 0, low = 0;
  window.Read(kRegState, state);
  window.Read(kRegAddressValid, valid);
  window.Read(kRegPort, port);
  window.Read(kRegAddress, filter.address);
  window.Read(kRegFilterMacHigh, high);
  window.Read(kRegFilterMacLow, low);
  filter.on = state == 1 && valid == 1;
  filter.port = static_cast<uint16_t>(port);
  for (int i = 0; i < 3; ++i) {
    // Each MAC register carries three bytes in its low 24 bits, most significant first: a high
    // value of 0x0A1B2C gives mac[0..2] = 0A 1B 2C, and the low one fills mac[3..5] the same way.
    filter.mac[i] = static_cast<uint8_t>(high >> (16 - 8 * i));
    filter.mac[3 + i] = static_cast<uint8_t>(low >> (16 - 8 * i));
  }
  return filter;
}

// Returns a pointer into the caller's frame, not a copy, so the payload lives only as long as that
// buffer. *size is written only on success. A UDP datagram without payload gives a non-null
// pointer and size 0, so callers must test the pointer.
const uint8_t* InternalRxPort::Take(const Filter_t& filter, const uint8_t* frame, size_t length, size_t* size) {
  if (!filter.on || length < kEthHeader + 20 + kUdpHeader) return nullptr;
  const bool multicast = (frame[0] & 1) != 0;
  // The group bit is also set in the broadcast address, so broadcast frames skip the MAC
  // comparison too and are judged by IP address and port.
  if (!multicast && std::memcmp(frame, filter.mac, 6) != 0) return nullptr;
  if (Get16(frame + 12) != ETH_P_IP) return nullptr;
  const uint8_t* ip = frame + kEthHeader;
  const size_t ipHeader = static_cast<size_t>(ip[0] & 0x0F) * 4;
  const size_t ipLength = Get16(ip + 2);
  // IPv4, UDP, not a fragment, and the datagram within the frame.
  if ((ip[0] >> 4) != 4 || ipHeader < 20 || ip[9] != IPPROTO_UDP || (Get16(ip + 6) & 0x3FFF) != 0 ||
      ipLength < ipHeader + kUdpHeader || kEthHeader + ipLength > length)
    return nullptr;
  if (Get32(ip + 16) != filter.address) return nullptr;
  const uint8_t* udp = ip + ipHeader;
  // The UDP length decides the payload size, not the frame length, because short Ethernet frames
  // carry trailing padding: a UDP length of 12 gives 4 payload bytes even in a 60-byte frame.
  const size_t udpLength = Get16(udp + 4);
  if (Get16(udp + 2) != filter.port || udpLength < kUdpHeader || udpLength > ipLength - ipHeader) return nullptr;
  *size = udpLength - kUdpHeader;
  return udp + kUdpHeader;
}

InternalRxPort::~InternalRxPort() { Close(); }

void InternalRxPort::Close() {
  if (m_Socket >= 0) ::close(m_Socket);
  // -1 marks the port closed, so a second Close, such as the destructor's, does nothing.
  m_Socket = -1;
}

bool InternalRxPort::Open(const std::string& interfaceName, std::string* why) {
  const unsigned index = ::if_nametoindex(interfaceName.c_str());
  if (index == 0) {
    if (why) *why = "no interface " + interfaceName;
    return false;
  }
  const int s = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_IP));
  if (s < 0) {
    if (why) *why = std::string("packet socket (needs CAP_NET_RAW): ") + std::strerror(errno);
    return false;
  }
  sockaddr_ll at;
  std::memset(&at, 0, sizeof at);
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(index);
  const int buffer = 4 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  if (::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    if (why) *why = "bind to " + interfaceName + ": " + std::strerror(errno);
    ::close(s);
    return false;
  }
  // The previous socket is replaced only now, so a failed Open leaves the port with the one it
  // had.
  if (m_Socket >= 0) ::close(m_Socket);
  m_Socket = s;
  return true;
}

}  // namespace SimInput
