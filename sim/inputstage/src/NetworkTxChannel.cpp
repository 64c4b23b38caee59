// An FPGA network transmit channel of the simulated board (see NetworkTxChannel.h).
#include "siminput/NetworkTxChannel.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace SimInput {

// Before C++17, a static constexpr array indexed at run time, as in Send, needs this definition
// outside the class, or linking can fail.
constexpr unsigned NetworkTxChannel::kBase[2];

namespace {

// Register offsets from the connector's base. Each MAC address takes two registers, the second at
// the next offset. Send reads 0x34 registers, just enough to include kFecColumns at 0x33, so a
// higher offset needs a longer read.
enum Offset_e : unsigned {
  kEnable = 0x00, kPackets = 0x01, kEncapsulation = 0x02, kCustomHeader = 0x04, kSourceIp = 0x05,
  kSourcePort = 0x06, kSourceMac = 0x07, kDestinationIp = 0x09, kDestinationPort = 0x0A, kDestinationMac = 0x0B,
  kFecReset = 0x30, kFecEnable = 0x31, kFecRows = 0x32, kFecColumns = 0x33
};
constexpr size_t kL2Headers = 14 + 20 + 8;
constexpr size_t kRtpHeader = 12;

uint64_t NowMs() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000 + static_cast<uint64_t>(t.tv_nsec) / 1000000;
}

// A 90 kHz tick lasts about 11111 ns: half a second gives 500000000 / 11111 = 45000. The last
// nanoseconds of a second give 90000, equal to the next second's start, so the value does not step
// back there. It wraps modulo 2^32.
uint32_t Rtp90kHz() {
  timespec t;
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint32_t>(static_cast<uint64_t>(t.tv_sec) * 90000 + static_cast<uint64_t>(t.tv_nsec) / 11111);
}

void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v >> 16);
  Put16(p + 2, v);
}

// MAC from a 16-bit and a 32-bit register (the driver's 16/32 split).
void PutMac(uint8_t* p, uint32_t high, uint32_t low) {
  Put16(p, high);
  Put32(p + 2, low);
}

// Internet checksum over big-endian 16-bit words; n must be even and the checksum field zero
// beforehand. Carries are folded back in: a sum of 0x2ABCD becomes 0xABCD + 2 = 0xABCF and returns
// 0x5430.
uint16_t Checksum(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

}  // namespace

bool NetworkTxChannel::Registers::operator!=(const Registers& o) const {
  return std::memcmp(value, o.value, sizeof value) != 0;
}

NetworkTxChannel::NetworkTxChannel(const std::string& root, unsigned connector, const std::string& interfaceName)
    : m_Connector(connector & 1), m_Root(root), m_Ssrc(0x4B540000u | (connector & 1)) {
  m_Frames.assign(kMaxDatagrams * kMaxFrame, 0);
  m_Out.reserve(kMaxDatagrams);
  m_Carry.assign(kRunPackets * kPacketSize, 0);
  if (!m_Window.Open(root + SimBoard::FpgaWindow::kSystemPath)) return;
  if (interfaceName.empty()) {
    m_Socket = OpenUdpSender(htonl(INADDR_LOOPBACK));
    return;
  }
  const unsigned index = ::if_nametoindex(interfaceName.c_str());
  if (!index) return;
  m_Socket = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (m_Socket < 0) return;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(index);
  if (::bind(m_Socket, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(m_Socket);
    m_Socket = -1;
    return;
  }
  m_Layer2 = true;
}

NetworkTxChannel::~NetworkTxChannel() {
  if (m_Socket >= 0) ::close(m_Socket);
}

// Runs when a register has changed and begins a new stream: numbering restarts at 0, and packets
// still in the carry are discarded, as they were gathered under the old settings.
void NetworkTxChannel::Restart() {
  m_Sequence = 0;
  m_CarryCount = 0;
  const uint32_t* r = m_Regs.value;
  m_PacketsPerDatagram = r[kPackets];
  m_Rtp = r[kEncapsulation] == 1;
  const uint32_t fec = r[kFecEnable] & 0x3;
  m_WithFec = false;
  if (m_Rtp && (r[kFecReset] & 1) == 0 && (fec == 1 || fec == 3)) {
    m_WithFec = m_Encoder.Configure(r[kFecColumns] & 0x1F, r[kFecRows] & 0x1F, fec == 3);
    // A refused matrix only turns FEC off; the datagrams still go out. This counter therefore
    // counts restarts, not runs.
    if (!m_WithFec) ++m_Refused[REFUSED_FEC];
  }
}

// Claims the next frame slot; a full batch is sent first, which empties m_Out. In layer 2 mode the
// first 42 bytes are left for Flush to fill. The entry has size 0 until the caller sets
// m_Out.back().size.
uint8_t* NetworkTxChannel::Next(unsigned kind, size_t& room) {
  if (m_Used == kMaxDatagrams) Flush();
  uint8_t* slot = &m_Frames[m_Used * kMaxFrame];
  const size_t headers = m_Layer2 ? kL2Headers : 0;
  room = kMaxFrame - headers;
  m_Out.push_back(Out{slot, 0, kind});
  ++m_Used;
  return slot + headers;
}

void NetworkTxChannel::Fec(Smpte2022FecEncoder::Kind_e kind, const uint8_t* packet, size_t size) {
  size_t room = 0;
  uint8_t* p = Next(kind == Smpte2022FecEncoder::COLUMN ? 1 : 2, room);
  if (size > room) {
    // Next has already claimed the slot, so an oversized FEC packet gives it back; otherwise Flush
    // would send an entry without payload.
    m_Out.pop_back();
    --m_Used;
    return;
  }
  std::memcpy(p, packet, size);
  m_Out.back().size = size;
}

void NetworkTxChannel::AddDatagram(const uint8_t* packets, size_t count) {
  size_t room = 0;
  uint8_t* p = Next(0, room);
  size_t size = 0;
  if (m_Rtp) {
    // 0x80 is RTP version 2 without padding, extension or CSRC entries, and 33 is the static
    // payload type for MPEG-2 transport streams. Seven packets make 12 + 7 * 188 = 1328 bytes.
    p[0] = 0x80;
    p[1] = 33;
    Put16(p + 2, m_Sequence++);
    Put32(p + 4, Rtp90kHz());
    Put32(p + 8, m_Ssrc);
    size = kRtpHeader;
  }
  std::memcpy(p + size, packets, count * kPacketSize);
  size += count * kPacketSize;
  m_Out.back().size = size;
  // The FEC packets due after this datagram follow it in the batch.
  if (m_WithFec) m_Encoder.Add(p, size, *this);
}

void NetworkTxChannel::Flush() {
  if (m_Out.empty()) return;
  const uint32_t* r = m_Regs.value;
  const uint32_t basePort = r[kDestinationPort] & 0xFFFF;
  constexpr size_t kBatch = 64;
  sockaddr_in to[3];
  // Media, column FEC and row FEC go to ports two apart: a base of 5000 gives 5000, 5002 and 5004.
  for (unsigned k = 0; k < 3; ++k) {
    std::memset(&to[k], 0, sizeof to[k]);
    to[k].sin_family = AF_INET;
    to[k].sin_addr.s_addr = htonl(r[kDestinationIp]);
    to[k].sin_port = htons(static_cast<uint16_t>(basePort + 2 * k));
  }
  if (m_Layer2) {
    for (Out& o : m_Out) {
      const uint16_t port = static_cast<uint16_t>(basePort + 2 * o.kind);
      uint8_t* f = o.data;
      PutMac(f, r[kDestinationMac], r[kDestinationMac + 1]);
      PutMac(f + 6, r[kSourceMac], r[kSourceMac + 1]);
      Put16(f + 12, 0x0800);
      uint8_t* ip = f + 14;
      std::memset(ip, 0, 20);
      ip[0] = 0x45;
      Put16(ip + 2, static_cast<uint32_t>(20 + 8 + o.size));
      Put16(ip + 6, 0x4000);  // don't fragment
      ip[8] = 64;
      ip[9] = IPPROTO_UDP;
      Put32(ip + 12, r[kSourceIp]);
      Put32(ip + 16, r[kDestinationIp]);
      // Must follow the other IP fields; the memset left the checksum field itself zero.
      Put16(ip + 10, Checksum(ip, 20));
      uint8_t* udp = ip + 20;
      Put16(udp, r[kSourcePort]);
      Put16(udp + 2, port);
      Put16(udp + 4, static_cast<uint32_t>(8 + o.size));
      Put16(udp + 6, 0);
      // Turns payload size into frame size, after the length fields have used the former: 1328
      // becomes 1370.
      o.size += kL2Headers;
    }
  }
  iovec vectors[kBatch];
  mmsghdr messages[kBatch];
  size_t done = 0;
  while (done < m_Out.size()) {
    const size_t n = m_Out.size() - done < kBatch ? m_Out.size() - done : kBatch;
    for (size_t i = 0; i < n; ++i) {
      const Out& o = m_Out[done + i];
      vectors[i].iov_base = o.data;
      vectors[i].iov_len = o.size;
      std::memset(&messages[i], 0, sizeof messages[i]);
      if (!m_Layer2) {
        messages[i].msg_hdr.msg_name = &to[o.kind];
        messages[i].msg_hdr.msg_namelen = sizeof to[o.kind];
      }
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    // The kernel may accept only part of the batch; the loop then goes on from the first message
    // not accepted. If none is taken, the rest is counted as dropped and not retried.
    const int accepted = ::sendmmsg(m_Socket, messages, static_cast<unsigned>(n), MSG_DONTWAIT);
    if (accepted <= 0) {
      m_Dropped += m_Out.size() - done;
      break;
    }
    for (int i = 0; i < accepted; ++i) ++(m_Out[done + i].kind ? m_Fec : m_Datagrams);
    done += static_cast<size_t>(accepted);
  }
  m_Out.clear();
  m_Used = 0;
}

void NetworkTxChannel::Send(const PacketRun* runs, size_t count) {
  if (!IsOpen()) return;
  const unsigned base = kBase[m_Connector];
  for (unsigned i = 0; i < 0x34; ++i) m_Window.Read(base + i, m_Regs.value[i]);
  if (m_Regs != m_Last) {
    m_Last = m_Regs;
    Restart();
  }
  const uint64_t now = NowMs();
  // Status is refreshed at most once a second, and before the enable check, so a disabled channel
  // still reports.
  if (now - m_LastStatusMs >= 1000) {
    m_LastStatusMs = now;
    WriteStatus();
  }
  if (m_Regs.value[kEnable] != 1 || count == 0) return;
  // Refusals count the runs that were not sent.
  if (m_Regs.value[kCustomHeader] != 0) {
    m_Refused[REFUSED_HEADER] += count;
    return;
  }
  // The upper bound also keeps the carry within m_Carry, which holds kRunPackets packets.
  if (m_PacketsPerDatagram < 1 || m_PacketsPerDatagram > kRunPackets) {
    m_Refused[REFUSED_PACKETS] += count;
    return;
  }
  if (m_Regs.value[kEncapsulation] > 1) {
    m_Refused[REFUSED_CODE] += count;
    return;
  }
  const size_t want = m_PacketsPerDatagram;
  for (size_t r = 0; r < count; ++r) {
    const uint8_t* p = runs[r].packets;
    size_t left = runs[r].count;
    while (left) {
      // Whole datagrams go straight from the run while the carry is empty. With want = 7 and two
      // runs of 10, the first sends 7 and carries 3; the second adds 4 to complete a datagram and
      // carries 6. The carry survives between calls.
      if (m_CarryCount == 0 && left >= want) {
        AddDatagram(p, want);
        p += want * kPacketSize;
        left -= want;
        continue;
      }
      const size_t take = want - m_CarryCount < left ? want - m_CarryCount : left;
      std::memcpy(&m_Carry[m_CarryCount * kPacketSize], p, take * kPacketSize);
      m_CarryCount += take;
      p += take * kPacketSize;
      left -= take;
      if (m_CarryCount == want) {
        AddDatagram(m_Carry.data(), want);
        m_CarryCount = 0;
      }
    }
  }
  Flush();
}

void NetworkTxChannel::WriteStatus() {
  const std::string path = m_Root + "/sim/board/iptx" + std::to_string(m_Connector) + ".status";
  // Written beside the target and renamed over it, so a reader finds either the old or the new
  // file, not a half-written one.
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  if (!f) return;
  std::fprintf(f,
               "datagrams %llu\nfec %llu\ndropped %llu\nrefused-packets %llu\nrefused-code %llu\n"
               "refused-header %llu\nrefused-fec %llu\n",
               static_cast<unsigned long long>(m_Datagrams.load()), static_cast<unsigned long long>(m_Fec.load()),
               static_cast<unsigned long long>(m_Dropped.load()),
               static_cast<unsigned long long>(m_Refused[REFUSED_PACKETS].load()),
               static_cast<unsigned long long>(m_Refused[REFUSED_CODE].load()),
               static_cast<unsigned long long>(m_Refused[REFUSED_HEADER].load()),
               static_cast<unsigned long long>(m_Refused[REFUSED_FEC].load()));
  std::fclose(f);
  std::rename(temporary.c_str(), path.c_str());
}

}  // namespace SimInput
