// Support of the socket tests (see SocketTestSupport.h).
#include "SocketTestSupport.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace VireoStreamTest {

// Gathers what an input delivers, and supplies the plain sockets and datagrams that feed it.
// Packets and statuses arrive through functors bound to the collector's address, so it must
// outlive its subscriptions. They are appended under one mutex, and the list getters return copies
// made under the same one. The packet count is an atomic of its own, raised once the packet's
// bytes and PID are stored, so that waiting for quiet needs no lock.
void Collector::Packet(const Vireo::TsPacket& p) {
  std::lock_guard<std::mutex> guard(m_Lock);
  const XP::CSlice<unsigned char>& d = p.GetData();
  m_Bytes.insert(m_Bytes.end(), d.GetBegin(), d.GetBegin() + d.GetSize());
  m_Pids.push_back(p.GetPid());
  m_Count.fetch_add(1);
}

void Collector::Status(const Vireo::TsInputIp::IpStatus_t& s) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Statuses.push_back(s);
}

Vireo::TsInput::PacketFunctor_t Collector::PacketFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&Collector::Packet).Bind<&Collector::Packet>(this);
}

Vireo::TsInputIp::IpStatusFunctor_t Collector::StatusFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&Collector::Status).Bind<&Collector::Status>(this);
}

std::vector<uint8_t> Collector::Bytes() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Bytes;
}

std::vector<Vireo::TsInputIp::IpStatus_t> Collector::Statuses() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Statuses;
}

std::vector<uint16_t> Collector::Pids() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Pids;
}

void Collector::Clear() {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Bytes.clear();
  m_Pids.clear();
  m_Statuses.clear();
  // Reset under the lock, as Packet raises it under the lock too; the count and the lists then
  // stay in step.
  m_Count = 0;
}

// The quiet time starts at the call, so with no packet at all this returns after about quietMs. It
// does not tell quiet from timeout; callers judge by what was collected.
void Collector::WaitQuiet(unsigned int quietMs, unsigned int timeoutMs) const {
  auto start = std::chrono::steady_clock::now();
  size_t last = m_Count.load();
  auto lastChange = start;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    auto now = std::chrono::steady_clock::now();
    size_t count = m_Count.load();
    if (count != last) {
      last = count;
      lastChange = now;
    }
    if (now - lastChange >= std::chrono::milliseconds(quietMs)) return;
    if (now - start >= std::chrono::milliseconds(timeoutMs)) return;
  }
}

int BoundUdpSocket(const std::string& address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // 8 MiB, so that bursts are not lost before they are read. The forced form may exceed the
  // system's limit but needs CAP_NET_ADMIN; without it the buffer keeps its default size.
  int bytes = 8 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address.empty() ? INADDR_ANY : inet_addr(address.c_str());
  // The descriptor is closed on failure; on success the caller owns it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendTo(int fd, const std::string& address, uint16_t port, const std::vector<uint8_t>& data) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = inet_addr(address.c_str());
  // True means that the kernel took the whole datagram, not that it arrived.
  return ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(data.size());
}

bool SetMulticastInterface(int fd, const std::string& ifAddress) {
  in_addr a{};
  a.s_addr = inet_addr(ifAddress.c_str());
  int ttl = 4;
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
  // The result reports the choice of interface alone, not the TTL.
  return ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &a, sizeof a) == 0;
}

std::vector<uint8_t> ReadAll(int fd, unsigned int skip, unsigned int quietMs, unsigned int firstMs) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buffer(65536);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The first wait applies until some bytes are kept, so a datagram no longer than skip does not
    // end it.
    const unsigned int wait = out.empty() && firstMs > 0 ? firstMs : quietMs;
    // A timeout and a poll error both end the reading with what has come so far.
    if (::poll(&p, 1, static_cast<int>(wait)) <= 0) return out;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    // The signed comparison also passes over a failed recv, which gives -1.
    if (n > static_cast<ssize_t>(skip)) out.insert(out.end(), buffer.begin() + skip, buffer.begin() + n);
  }
}

std::vector<uint8_t> TsDatagram(uint16_t pid, unsigned int count, uint8_t cc) {
  std::vector<uint8_t> d(count * 188, 0xFF);
  for (unsigned int i = 0; i < count; ++i) {
    d[i * 188] = 0x47;
    d[i * 188 + 1] = static_cast<uint8_t>(pid >> 8);
    d[i * 188 + 2] = static_cast<uint8_t>(pid);
    // 0x10 marks a packet with payload only. The counter wraps in its four bits: from cc 14, three
    // packets carry 14, 15 and 0.
    d[i * 188 + 3] = static_cast<uint8_t>(0x10 | ((cc + i) & 0x0F));
  }
  return d;
}

}  // namespace VireoStreamTest
