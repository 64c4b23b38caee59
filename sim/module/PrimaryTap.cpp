/*
 * Gathers the timestamper's packets into a batch and sends it as one datagram when it is full or,
 * once stale, when the next packet arrives. An open socket also means subscribed: the constructor
 * subscribes only after opening it, and the destructor relies on that.
 */
#include "PrimaryTap.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

// 50 ms in 27 MHz ticks.
constexpr unsigned long long kStaleTicks = 27000ULL * 50;

Vireo::TsRtTimestamper::StampedFunctor_t Functor(PrimaryTap* tap) {
  return XP::INTERNAL::GetFunctorFactory(&PrimaryTap::Packet).Bind<&PrimaryTap::Packet>(tap);
}

}  // namespace

PrimaryTap::PrimaryTap(Vireo::TsRtTimestamper& timestamper, const std::string& socketPath)
    : m_Timestamper(timestamper), m_Path(socketPath) {
  sockaddr_un probe;
  // The path must leave room in sun_path for the closing zero. An empty or longer one leaves
  // m_Socket at -1 and the tap idle.
  if (!m_Path.empty() && m_Path.size() < sizeof probe.sun_path)
    m_Socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_Socket >= 0) m_Timestamper.Subscribe(Functor(this));
}

PrimaryTap::~PrimaryTap() {
  if (m_Socket < 0) return;
  m_Timestamper.Unsubscribe(Functor(this));
  ::close(m_Socket);
}

void PrimaryTap::Packet(const Vireo::TsPacket& packet, unsigned long long stamp) {
  const unsigned char* bytes = packet.GetBytes();
  if (!bytes) return;
  std::lock_guard<std::mutex> lock(m_Lock);
  // 50 ms is 1,350,000 ticks: a packet exactly that late still joins the batch, one tick more
  // sends the old batch first. The subtraction is unsigned, so a stamp that jumps backwards wraps
  // to a huge age and flushes too.
  if (m_Count > 0 && stamp - m_FirstStamp > kStaleTicks) Flush();
  if (m_Count == 0) m_FirstStamp = stamp;
  std::memcpy(m_Batch + m_Count * Vireo::TsPacket::SIZE, bytes, Vireo::TsPacket::SIZE);
  if (++m_Count == kPackets) Flush();
}

void PrimaryTap::Flush() {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, m_Path.c_str(), m_Path.size());
  // The batch is given up whether or not the send succeeds, so a full or absent receiver never
  // holds up the feeding thread. m_Sent counts successes only.
  if (::sendto(m_Socket, m_Batch, m_Count * Vireo::TsPacket::SIZE, MSG_DONTWAIT,
               reinterpret_cast<sockaddr*>(&address), sizeof address) > 0)
    ++m_Sent;
  m_Count = 0;
}
