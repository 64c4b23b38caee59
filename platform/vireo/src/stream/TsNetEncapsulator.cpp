// Ethernet/IPv4/UDP(/RTP) framing of transport-stream packets (see TsNetEncapsulator.h).
#include "vireo/TsNetEncapsulator.h"

#include <cstring>

#include <log4cpp/Category.hh>

namespace Vireo {

namespace {

// Gathers transport-stream packets into one pooled buffer behind space left for the headers, then
// fills in Ethernet, IPv4, UDP and optional RTP headers and hands the frame to the subscribers.
// AddPacket() copies and sums each packet and calls SendFrame() once the set count is reached.
// Configuration and count arrive through a lock and atomics, and a new configuration is taken up
// only between frames, so one frame never mixes two header layouts.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("vireo.TsNetEncapsulator"); }

constexpr unsigned int kEthHeader = EthFrame::HEADER_SIZE;

// One's-complement partial sum of 16-bit big-endian words (size even).
uint32_t Sum16(const unsigned char* p, unsigned int size, uint32_t sum = 0) {
  // A packet adds at most 94 x 65535 = 6160290, so 32 bits hold the carries of several hundred
  // packets before Fold().
  for (unsigned int i = 0; i + 1 < size; i += 2) sum += (uint32_t(p[i]) << 8) | p[i + 1];
  return sum;
}

// Carries are added back until none is left, which can take two rounds: 0x1FFFF gives 0x10000,
// then 1, and the result is 0xFFFE.
uint16_t Fold(uint32_t sum) {
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

void Put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

void Put32(unsigned char* p, uint32_t v) {
  Put16(p, static_cast<uint16_t>(v >> 16));
  Put16(p + 2, static_cast<uint16_t>(v));
}

void PutMac(unsigned char* p, const XP::CMacAddress& mac) {
  for (unsigned int i = 0; i < 6; ++i) p[i] = mac[i];
}

}  // namespace

TsNetEncapsulator::TsNetEncapsulator() : m_Pool(kFrameBuffers, kFrameBufferSize) {}

void TsNetEncapsulator::ConfigureEncapsulator(const EncapConfig_t& config) {
  // The exchange runs only when FEC is asked for, so the warning appears once per object.
  if (config.fecEnabled && !m_FecLogged.exchange(true))
    Log().warn("ConfigureEncapsulator(): FEC is not sent by this encapsulator; frames go without it");
  std::lock_guard<std::mutex> guard(m_ConfigLock);
  m_NewConfig = config;
  m_ConfigChanged.store(true, std::memory_order_release);
}

void TsNetEncapsulator::SetTpPerPacket(unsigned int count) {
  if (count < 1 || count > kMaxPacketsPerFrame) {
    Log().error("SetTpPerPacket(): %u packets per datagram refused (1 to %u)", count, kMaxPacketsPerFrame);
    return;
  }
  m_PendingCount.store(count, std::memory_order_release);
}

void TsNetEncapsulator::ApplyConfig() {
  std::lock_guard<std::mutex> guard(m_ConfigLock);
  m_Config = m_NewConfig;
  // Cleared under the lock that also covers setting it, so a configuration stored meanwhile is not
  // lost.
  m_ConfigChanged.store(false, std::memory_order_relaxed);
}

void TsNetEncapsulator::AddPacket(const TsPacket& packet, unsigned long long stamp) {
  const XP::CSlice<unsigned char>& data = packet.GetData();
  if (data.GetSize() != TsPacket::SIZE) return;
  unsigned int count = m_PendingCount.load(std::memory_order_acquire);
  if (count != m_Count) {
    // The packets gathered so far go out as a shorter frame before the new count applies.
    if (m_Gathered) SendFrame();
    m_Count = count;
  }
  if (m_Gathered == 0) {
    if (m_ConfigChanged.load(std::memory_order_acquire)) ApplyConfig();
    if (m_Buffer.GetSize() == 0) m_Buffer = m_Pool.GetBuffer();
    if (m_Buffer.GetSize() == 0) {
      // m_Gathered stays 0, so the next packet asks the pool again.
      m_Dropped.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    m_FirstStamp = stamp;
    m_PayloadSum = 0;
  }
  unsigned int headers = kEthHeader + kIpHeaderSize + kUdpHeaderSize +
                         (m_Config.encapsulation == IpEncapsulationRtp ? kRtpHeaderSize : 0);
  unsigned char* at = m_Buffer.GetBegin() + headers + m_Gathered * TsPacket::SIZE;
  std::memcpy(at, data.GetBegin(), TsPacket::SIZE);
  // Packets have an even size, so the 16-bit words line up with the UDP checksum and the sum
  // carries on from packet to packet.
  m_PayloadSum = Sum16(at, TsPacket::SIZE, m_PayloadSum);
  m_LastStamp = stamp;
  if (++m_Gathered >= m_Count) SendFrame();
}

void TsNetEncapsulator::SendFrame() {
  bool rtp = m_Config.encapsulation == IpEncapsulationRtp;
  unsigned int rtpSize = rtp ? kRtpHeaderSize : 0;
  unsigned int tsSize = m_Gathered * TsPacket::SIZE;
  // One packet with RTP gives 8 + 12 + 188 = 208, and an IP length of 228.
  unsigned int udpLength = kUdpHeaderSize + rtpSize + tsSize;
  unsigned int ipLength = kIpHeaderSize + udpLength;
  unsigned char* f = m_Buffer.GetBegin();

  PutMac(f, m_Config.destinationMac);
  PutMac(f + 6, m_Config.sourceMac);
  Put16(f + 12, 0x0800);

  unsigned char* ip = f + kEthHeader;
  uint32_t src = m_Config.sourceIp.GetIpInt();
  uint32_t dst = m_Config.destinationIp.GetIpInt();
  ip[0] = 0x45;
  ip[1] = 0;
  Put16(ip + 2, static_cast<uint16_t>(ipLength));
  Put16(ip + 4, m_Identification++);
  Put16(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;
  ip[9] = 17;
  // The field must be zero while the header is summed; a reused buffer still holds old bytes.
  Put16(ip + 10, 0);
  Put32(ip + 12, src);
  Put32(ip + 16, dst);
  Put16(ip + 10, Fold(Sum16(ip, kIpHeaderSize)));

  unsigned char* udp = ip + kIpHeaderSize;
  Put16(udp, m_Config.sourcePort);
  Put16(udp + 2, m_Config.destinationPort);
  Put16(udp + 4, static_cast<uint16_t>(udpLength));
  Put16(udp + 6, 0);
  if (rtp) {
    unsigned char* r = udp + kUdpHeaderSize;
    r[0] = 0x80;
    r[1] = 33;
    Put16(r + 2, m_RtpSequence++);
    Put32(r + 4, static_cast<uint32_t>(m_FirstStamp / 300));  // 27 MHz to 90 kHz
    Put32(r + 8, m_Config.ssrc);
  }
  // UDP checksum: pseudo-header, UDP header and RTP header, and the packets summed as copied.
  uint32_t sum = m_PayloadSum;
  sum += (src >> 16) + (src & 0xFFFF) + (dst >> 16) + (dst & 0xFFFF) + 17 + udpLength;
  sum = Sum16(udp, kUdpHeaderSize + rtpSize, sum);
  uint16_t checksum = Fold(sum);
  // In UDP over IPv4 a checksum of 0 means that none was computed, so a computed 0 is sent as
  // 0xFFFF.
  Put16(udp + 6, checksum == 0 ? 0xFFFF : checksum);

  unsigned long long stamp = m_Config.useLastTimestamp ? m_LastStamp : m_FirstStamp;
  // Dividing 27 MHz ticks by 27 gives microseconds.
  EthFrame frame(m_Buffer.Subslice(0, kEthHeader + ipLength), stamp / 27);
  m_Buffer = XP::CSlice<unsigned char>();  // the frame owns it now; returns to the pool
  m_Gathered = 0;
  m_Frames.fetch_add(1, std::memory_order_relaxed);
  m_Subscribers(frame);
}

}  // namespace Vireo
