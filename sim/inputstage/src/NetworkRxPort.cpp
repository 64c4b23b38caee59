// A media-over-IP receive port of the simulated FPGA (see NetworkRxPort.h).
#include "siminput/NetworkRxPort.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace SimInput {

namespace {

using SimBoard::MoipRxBlock;

constexpr size_t kEthHeader = 14;
constexpr size_t kIpHeader = 20;
constexpr size_t kUdpHeader = 8;
constexpr size_t kRtpHeader = 12;
constexpr size_t kTsPacket = 188;
constexpr unsigned kFilterMacHigh = 2848;
constexpr unsigned kFilterMacLow = 2849;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

void SplitMac(uint32_t high, uint32_t low, uint8_t* mac) {
  for (int i = 0; i < 3; ++i) {
    mac[i] = static_cast<uint8_t>(high >> (16 - 8 * i));
    mac[3 + i] = static_cast<uint8_t>(low >> (16 - 8 * i));
  }
}

}  // namespace

// Compares both MAC addresses as well as address and port, because Poll takes any difference as
// another stream and resets the corrector.
bool NetworkRxPort::Filter_t::operator==(const Filter_t& o) const {
  return on == o.on && address == o.address && port == o.port && std::memcmp(mac, o.mac, 6) == 0 &&
         std::memcmp(filterMac, o.filterMac, 6) == 0;
}

NetworkRxPort::Filter_t NetworkRxPort::ReadFilter(const SimBoard::FpgaWindow& window, unsigned connector) {
  const unsigned bank = connector * MoipRxBlock::kPortStride;
  Filter_t filter;
  uint32_t state = 0, valid = 0, port = 0, high = 0, low = 0, fHigh = 0, fLow = 0;
  window.Read(MoipRxBlock::kState + bank, state);
  window.Read(MoipRxBlock::kFilterValid + bank, valid);
  window.Read(MoipRxBlock::kFilterPort + bank, port);
  window.Read(MoipRxBlock::kFilterAddress + bank, filter.address);
  window.Read(MoipRxBlock::kMacHigh + bank, high);
  window.Read(MoipRxBlock::kMacLow + bank, low);
  // These two registers have no bank offset: the second MAC address is shared by the connectors.
  window.Read(kFilterMacHigh, fHigh);
  window.Read(kFilterMacLow, fLow);
  filter.on = state == 1 && valid == 1;
  filter.port = static_cast<uint16_t>(port);
  SplitMac(high, low, filter.mac);
  SplitMac(fHigh, fLow, filter.filterMac);
  return filter;
}

// Expects a whole Ethernet frame and returns a pointer to the UDP payload inside it, or null when
// a check fails; *size is set only on success. The first check guarantees 14 + 20 + 8 = 42 bytes,
// so the headers can be read, and the IP and UDP lengths then bound the payload.
const uint8_t* NetworkRxPort::Take(const Filter_t& filter, const uint8_t* frame, size_t length, size_t* size) {
  if (!filter.on || length < kEthHeader + kIpHeader + kUdpHeader) return nullptr;
  const bool multicast = (frame[0] & 1) != 0;
  if (!multicast && std::memcmp(frame, filter.mac, 6) != 0 && std::memcmp(frame, filter.filterMac, 6) != 0)
    return nullptr;
  if (Get16(frame + 12) != ETH_P_IP) return nullptr;  // VLAN tags and other protocols
  const uint8_t* ip = frame + kEthHeader;
  const size_t ipLength = Get16(ip + 2);
  // IPv4 without options, UDP, no fragment, the datagram within the frame.
  if (ip[0] != 0x45 || ip[9] != IPPROTO_UDP || (Get16(ip + 6) & 0x3FFF) != 0 || ipLength < kIpHeader + kUdpHeader ||
      kEthHeader + ipLength > length)
    return nullptr;
  if (Get32(ip + 16) != filter.address) return nullptr;
  const uint8_t* udp = ip + kIpHeader;
  const size_t udpLength = Get16(udp + 4);
  if (Get16(udp + 2) != filter.port || udpLength < kUdpHeader || udpLength > ipLength - kIpHeader) return nullptr;
  *size = udpLength - kUdpHeader;
  return udp + kUdpHeader;
}

bool NetworkRxPort::Parse(const uint8_t* data, size_t size, Datagram_t* out) {
  *out = Datagram_t();
  // A first byte of 0x47 is a transport stream sync byte, and one whose top two bits are not 2
  // cannot be RTP version 2. Both, and an empty datagram, count as bare payload here; PutInSlot
  // checks the packets later.
  if (size == 0 || data[0] == 0x47 || (data[0] >> 6) != 2) {
    out->payload = data;
    out->size = size;
    return true;
  }
  if (size < kRtpHeader) return false;
  // The low four bits count the 4-byte CSRC entries after the fixed header. With 0x91 as first
  // byte and an extension of one word, the header is 12 + 4 = 16, then 16 + 4 + 4 = 24 bytes.
  size_t header = kRtpHeader + 4 * static_cast<size_t>(data[0] & 0x0F);
  if (header > size) return false;
  if (data[0] & 0x10) {  // extension: 4 bytes, then its length in words
    if (header + 4 > size) return false;
    header += 4 + 4 * static_cast<size_t>(Get16(data + header + 2));
    if (header > size) return false;
  }
  size_t end = size;
  if (data[0] & 0x20) {  // padding: its count in the last byte
    const size_t padding = data[size - 1];
    // The padding count includes its own byte, so zero is invalid, and it may not reach back into
    // the header. Padding that leaves no payload at all is still accepted.
    if (padding == 0 || padding > end - header) return false;
    end -= padding;
  }
  out->rtp = true;
  out->sequence = Get16(data + 2);
  out->ssrc = Get32(data + 8);
  out->payload = data + header;
  out->size = end - header;
  return true;
}

NetworkRxPort::NetworkRxPort(unsigned connector, const std::string& root, const std::string& rawInterface)
    : m_Connector(connector),
      m_Raw(rawInterface),
      m_Resets(root),
      m_Slots(kSlots * kSlotSize),
      m_BusySince(kSlots, 0) {
  // Starting from the present generation keeps earlier resets from being taken as new in the first
  // Poll.
  m_Generation = m_Resets.Generation(connector);
}

NetworkRxPort::~NetworkRxPort() { Close(); }

void NetworkRxPort::Close() {
  if (m_Socket >= 0) ::close(m_Socket);
  m_Socket = -1;
}

bool NetworkRxPort::Reopen(std::string* why) {
  Close();
  // The message is built before Close, since closing the socket could change errno.
  auto fail = [&](const std::string& what) {
    if (why) *why = what + ": " + std::strerror(errno);
    Close();
    return false;
  };
  const int buffer = 4 << 20;
  // In raw mode the socket is bound to the interface whatever the filter says. Take applies the
  // filter to each frame, so a new filter needs no new socket.
  if (!m_Raw.empty()) {
    const unsigned index = ::if_nametoindex(m_Raw.c_str());
    if (index == 0) return fail("no interface " + m_Raw);
    m_Socket = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (m_Socket < 0) return fail("packet socket (needs CAP_NET_RAW)");
    ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_ll at;
    std::memset(&at, 0, sizeof at);
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(index);
    if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return fail("bind to " + m_Raw);
    return true;
  }
  if (!m_Filter.on) return true;  // nothing to listen to
  m_Socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_Socket < 0) return fail("UDP socket");
  const int one = 1;
  ::setsockopt(m_Socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  ::setsockopt(m_Socket, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  const bool multicast = (m_Filter.address >> 28) == 0xE;
  sockaddr_in at;
  std::memset(&at, 0, sizeof at);
  at.sin_family = AF_INET;
  at.sin_port = htons(m_Filter.port);
  at.sin_addr.s_addr = multicast ? htonl(m_Filter.address) : htonl(INADDR_LOOPBACK);
  if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return fail("bind");
  if (multicast) {
    ip_mreqn join;
    std::memset(&join, 0, sizeof join);
    join.imr_multiaddr.s_addr = htonl(m_Filter.address);
    join.imr_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::setsockopt(m_Socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) != 0) return fail("join on lo");
  }
  return true;
}

bool NetworkRxPort::Poll(SimBoard::FpgaWindow& window, uint64_t nowMs, const Emit_t& emit, std::string* why) {
  bool ok = true;
  const Filter_t filter = ReadFilter(window, m_Connector);
  // A raw port without a socket tries to open it again on each Poll. A UDP port has no socket
  // while its filter is off, so there only a changed filter leads to Reopen.
  if (filter != m_Filter || (m_Socket < 0 && !m_Raw.empty())) {
    const bool reopen = m_Raw.empty() || m_Socket < 0;
    m_Filter = filter;
    if (reopen) ok = Reopen(why);
    m_Corrector.Reset();  // another stream
  }
  const uint32_t generation = m_Resets.Generation(m_Connector);
  if (generation != m_Generation) {
    m_Generation = generation;
    m_Corrector.GetCounters(true);
    // With ~0 as the last written value, the next WriteStatus writes each register again unless
    // its value is itself 0xFFFFFFFF.
    for (uint32_t& w : m_Written) w = ~0u;
  }
  // Hands the clock to the corrector, which can pass out held datagrams here without a new
  // arrival; EmitPackets then frees their slots.
  m_Corrector.Expire(nowMs, [&](const Vireo::RtpCorrector::Item_t& item) {
    EmitPackets(item.GetBegin(), item.GetSize(), emit);
  });
  if (nowMs >= m_LastStatusMs + kStatusMs) WriteStatus(window, nowMs);
  return ok;
}

void NetworkRxPort::WriteStatus(SimBoard::FpgaWindow& window, uint64_t nowMs) {
  m_LastStatusMs = nowMs;
  const Vireo::RtpCorrector::RtpCounters_t c = m_Corrector.GetCounters();
  const uint32_t values[6] = {m_Encapsulation, m_PacketsPerFrame, c.outOfOrder, c.duplicate, c.lost, c.discontinuity};
  const unsigned bank = m_Connector * MoipRxBlock::kPortStride;
  const unsigned regs[6] = {MoipRxBlock::kEncapsulation, MoipRxBlock::kPacketsPerFrame, MoipRxBlock::kCounters,
                            MoipRxBlock::kCounters + 1, MoipRxBlock::kCounters + 2, MoipRxBlock::kCounters + 3};
  for (int i = 0; i < 6; ++i) {
    if (values[i] == m_Written[i]) continue;
    window.Write(regs[i] + bank, values[i]);
    m_Written[i] = values[i];
  }
}

// Searches round-robin from m_NextSlot and returns -1 after one full turn without a free slot. It
// does not reserve what it finds: the caller must set m_BusySince, or a later turn may hand the
// slot out again. The timeout takes back slots whose datagram never reached EmitPackets.
int NetworkRxPort::FreeSlot(uint64_t nowMs) {
  for (size_t tried = 0; tried < kSlots; ++tried) {
    const size_t slot = m_NextSlot;
    m_NextSlot = (m_NextSlot + 1) % kSlots;
    if (m_BusySince[slot] == 0 || nowMs >= m_BusySince[slot] + kSlotTimeoutMs) return static_cast<int>(slot);
  }
  return -1;
}

void NetworkRxPort::Receive(uint64_t nowMs, const Emit_t& emit) {
  if (m_Socket < 0) return;
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  sockaddr_ll from[kBatch];
  int slots[kBatch];
  size_t count = 0;
  for (; count < kBatch; ++count) {
    slots[count] = FreeSlot(nowMs);
    if (slots[count] < 0) break;
    // Zero means free in m_BusySince, so a clock of 0 is stored as 1.
    m_BusySince[static_cast<size_t>(slots[count])] = nowMs ? nowMs : 1;  // reserved for this batch
    vectors[count] = {&m_Slots[static_cast<size_t>(slots[count]) * kSlotSize], kSlotSize};
    std::memset(&messages[count], 0, sizeof messages[count]);
    messages[count].msg_hdr.msg_iov = &vectors[count];
    messages[count].msg_hdr.msg_iovlen = 1;
    if (!m_Raw.empty()) {
      messages[count].msg_hdr.msg_name = &from[count];
      messages[count].msg_hdr.msg_namelen = sizeof from[count];
    }
  }
  if (count == 0) {
    ++m_Stats.noSlot;
    return;
  }
  const int received = ::recvmmsg(m_Socket, messages, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  // Runs over the prepared slots, not just the filled ones, to release each reservation. On an
  // error received is -1, so the slots are freed and nothing is processed. PutInSlot marks a slot
  // again if its datagram may be held.
  for (size_t i = 0; i < count; ++i) {
    const size_t slot = static_cast<size_t>(slots[i]);
    m_BusySince[slot] = 0;
    if (static_cast<int>(i) >= received) continue;
    if (messages[i].msg_hdr.msg_flags & MSG_TRUNC) {
      ++m_Stats.malformed;
      continue;
    }
    // Frames the unit sends itself are no arrivals.
    if (!m_Raw.empty() && from[i].sll_pkttype == PACKET_OUTGOING) continue;
    const uint8_t* data = &m_Slots[slot * kSlotSize];
    size_t size = messages[i].msg_len;
    ++m_Stats.frames;
    if (!m_Raw.empty() && !(data = Take(m_Filter, data, size, &size))) continue;
    if (m_Raw.empty() && !m_Filter.on) continue;
    PutInSlot(static_cast<int>(slot), data, size, nowMs, emit);
  }
}

// The frame is copied before Take, so that the payload pointer lies in the slot and stays usable
// after the caller's buffer is gone. A frame that finds no free slot or is larger than one is
// dropped uncounted.
void NetworkRxPort::PutFrame(const uint8_t* frame, size_t length, uint64_t nowMs, const Emit_t& emit) {
  const int slot = FreeSlot(nowMs);
  if (slot < 0 || length > kSlotSize) return;
  uint8_t* copy = &m_Slots[static_cast<size_t>(slot) * kSlotSize];
  std::memcpy(copy, frame, length);
  ++m_Stats.frames;
  size_t size = 0;
  const uint8_t* payload = Take(m_Filter, copy, length, &size);
  if (payload) PutInSlot(slot, payload, size, nowMs, emit);
}

// Takes a UDP payload without its headers, so m_Filter is not applied.
void NetworkRxPort::PutPayload(const uint8_t* data, size_t size, uint64_t nowMs, const Emit_t& emit) {
  const int slot = FreeSlot(nowMs);
  if (slot < 0 || size > kSlotSize) return;
  uint8_t* copy = &m_Slots[static_cast<size_t>(slot) * kSlotSize];
  std::memcpy(copy, data, size);
  ++m_Stats.frames;
  PutInSlot(slot, copy, size, nowMs, emit);
}

void NetworkRxPort::PutInSlot(int slot, const uint8_t* data, size_t size, uint64_t nowMs, const Emit_t& emit) {
  Datagram_t datagram;
  if (!Parse(data, size, &datagram)) {
    ++m_Stats.malformed;
    return;
  }
  // Whole packets only, as the FPGA takes them: anything else drops the datagram.
  if (datagram.size % kTsPacket != 0) {
    // 1316 bytes are 7 packets and pass; 1320 leave a remainder of 4, which is added here while
    // the whole datagram is dropped.
    m_Stats.partialBytes += datagram.size % kTsPacket;
    return;
  }
  for (size_t p = 0; p < datagram.size; p += kTsPacket)
    if (datagram.payload[p] != 0x47) {
      ++m_Stats.malformed;
      return;
    }
  ++m_Stats.taken;
  m_Encapsulation = datagram.rtp ? 1 : 0;
  m_PacketsPerFrame = static_cast<uint32_t>(datagram.size / kTsPacket) & 0xFF;
  if (!datagram.rtp) {
    EmitPackets(datagram.payload, datagram.size, emit);
    return;
  }
  // Held datagrams keep their slot until the window passes them (or the slot times out).
  m_BusySince[static_cast<size_t>(slot)] = nowMs ? nowMs : 1;
  bool passedNow = false;
  // The payload's address identifies this datagram among those Put passes out, which may include
  // older ones. If it is not among them, its slot stays busy until a later emission or the
  // timeout.
  const uint8_t* mine = datagram.payload;
  const Vireo::RtpCorrector::Item_t item(const_cast<uint8_t*>(datagram.payload),
                                         static_cast<unsigned>(datagram.size));
  m_Corrector.Put(datagram.sequence, datagram.ssrc, nowMs, item, [&](const Vireo::RtpCorrector::Item_t& out) {
    if (out.GetBegin() == mine) passedNow = true;
    EmitPackets(out.GetBegin(), out.GetSize(), emit);
  });
  if (passedNow) m_BusySince[static_cast<size_t>(slot)] = 0;
}

// The pointer may lie past headers inside its slot; dividing the offset by kSlotSize still finds
// the slot, so 54 bytes into slot 3 yields 3. The slot is already free when emit runs, so the
// bytes hold only until the slot is filled again.
void NetworkRxPort::EmitPackets(const uint8_t* data, size_t size, const Emit_t& emit) {
  // A datagram passed out of the window frees its slot.
  if (data >= m_Slots.data() && data < m_Slots.data() + m_Slots.size())
    m_BusySince[static_cast<size_t>(data - m_Slots.data()) / kSlotSize] = 0;
  if (size && emit) emit(data, size);
}

}  // namespace SimInput
