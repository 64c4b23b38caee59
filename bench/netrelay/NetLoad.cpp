// The loss benchmarks' payload, generator and counter (see NetLoad.h).
#include "NetLoad.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

namespace Bench {

namespace {

// Chosen to appear nowhere in the filler, the numbers' usual bytes or a transport header.
constexpr uint8_t kMarker[8] = {0x4B, 0x4C, 0x44, 0x47, 0x9E, 0x37, 0x5A, 0xC3};
// Behind the 4-byte TS header and the 8-byte packet number. The mark takes kMarkBytes = 24 bytes,
// so it ends at byte 35 of the packet.
constexpr size_t kMarkAt = 12;  // in the first packet, after its packet number


// memcpy because the numbers may lie at any alignment inside a foreign packet. Host byte order, as
// FillDatagram writes them.
uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Sorts the caller's vector in place; an empty one gives 0.
double Percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  // Nearest rank.
  size_t rank = static_cast<size_t>(p * static_cast<double>(v.size()) + 0.999999);
  // For 10 values, p = 0.5 gives 5.999999, cut to rank 5, and p = 0.99 gives 10.899999, cut to
  // rank 10. Adding slightly less than 1 rounds fractions up but leaves a whole product at its own
  // rank.
  rank = std::max<size_t>(1, std::min(rank, v.size()));
  return v[rank - 1];
}

}  // namespace

// Send and arrival times both come from this clock, so their difference is a delay as long as both
// ends run on one machine.
uint64_t MonotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

void FillDatagram(uint8_t* d, uint64_t number, uint64_t sendNs, uint8_t* cc) {
  for (size_t i = 0; i < kLoadPackets; ++i) {
    uint8_t* p = d + i * 188;
    p[0] = 0x47;
    p[1] = 0x01;
    p[2] = 0x00;
    // Only the low four bits reach the header. The byte's own wrap from 255 to 0 fits in with
    // that, since 256 is a multiple of 16.
    p[3] = static_cast<uint8_t>(0x10 | ((*cc)++ & 0x0F));
    // Packet numbers run on across datagrams: datagram 3 holds packets 21 to 27.
    const uint64_t packet = number * kLoadPackets + i;
    std::memcpy(p + 4, &packet, sizeof packet);
    std::memset(p + 12, 0xA5, 188 - 12);
  }
  // Written after the loop, because the filler of the first packet covers the same bytes.
  std::memcpy(d + kMarkAt, kMarker, sizeof kMarker);
  std::memcpy(d + kMarkAt + 8, &number, sizeof number);
  std::memcpy(d + kMarkAt + 16, &sendNs, sizeof sendNs);
}

// Appends to out without clearing it, so RecoveryDelays can collect the marks of many records in
// one list.
void ScanMarks(const uint8_t* bytes, size_t length, std::vector<Mark_t>* out) {
  size_t at = 0;
  while (at + kMarkBytes <= length) {
    const void* hit = ::memmem(bytes + at, length - at, kMarker, sizeof kMarker);
    if (!hit) return;
    const size_t off = static_cast<size_t>(static_cast<const uint8_t*>(hit) - bytes);
    // A marker this close to the end has no room for its two numbers, and a later one would have
    // even less.
    if (off + kMarkBytes > length) return;
    out->push_back(Mark_t{Load64(bytes + off + 8), Load64(bytes + off + 16)});
    at = off + kMarkBytes;
  }
}

Sent_t Generate(uint16_t port, double rate, double seconds) {
  Sent_t sent;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || rate <= 0) return sent;
  const sockaddr_in to = Loopback(port);
  // 1316 x 8 = 10528 bits, so 10.528 Mbit/s gives one datagram per millisecond. The rate covers
  // the payload only, without UDP and IP headers.
  const double interval = static_cast<double>(kLoadDatagram) * 8.0 / rate;  // seconds per datagram
  uint8_t d[kLoadDatagram];
  uint8_t cc = 0;
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    // Due times are computed from the start and the count, so a late wake-up doesn't shift the
    // schedule: datagrams already overdue go out without sleeping until it has caught up.
    const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(sent.datagrams) * interval));
    std::this_thread::sleep_until(due);
    FillDatagram(d, sent.datagrams, MonotonicNs(), &cc);
    ::sendto(fd, d, sizeof d, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // Counted whatever sendto returned, so numbers stay consecutive and a failed send shows up as
    // missing at the counter.
    ++sent.datagrams;
    sent.packets += kLoadPackets;
  }
  ::close(fd);
  return sent;
}

void Counter::Add(const uint8_t* d, size_t length, uint64_t nowNs) {
  // A tail shorter than 188 bytes is ignored.
  for (size_t off = 0; off + 188 <= length; off += 188) {
    const uint8_t* p = d + off;
    if (p[0] != 0x47) continue;
    const uint64_t packet = Load64(p + 4);
    // Grows with room for 65536 more packets, so that a rising number doesn't resize the vector
    // each time.
    if (packet >= m_Seen.size()) m_Seen.resize(packet + 1 + 65536, false);
    if (m_Seen[packet]) ++m_Duplicates;
    m_Seen[packet] = true;
    ++m_Packets;
    if (std::memcmp(p + kMarkAt, kMarker, sizeof kMarker) != 0) continue;
    const uint64_t number = Load64(p + kMarkAt + 8);
    if (number >= m_Arrivals.size()) m_Arrivals.resize(number + 1 + 8192, 0);
    // A repeated datagram keeps its first arrival time, so a late copy can't lengthen the measured
    // delay.
    if (m_Arrivals[number] != 0) {
      ++m_DatagramDuplicates;
      continue;
    }
    // 0 stands for "not arrived" in this vector, so a time of 0 is stored as 1.
    m_Arrivals[number] = nowNs ? nowNs : 1;
    ++m_Datagrams;
    // Arrivals 0, 2, 1, 3 count one reordered datagram, number 1. m_Any is needed because
    // m_Highest = 0 could also mean that datagram 0 has arrived.
    if (m_Any && number < m_Highest) ++m_Reordered;
    if (!m_Any || number > m_Highest) m_Highest = number;
    m_Any = true;
  }
}

std::string Counter::Json(uint64_t sentPackets, uint64_t sentDatagrams) const {
  // The last packets may still be on their way (latency) when the sender stops: without a
  // sent count only what was sent up to the last packet that arrived counts.
  uint64_t last = 0;
  for (uint64_t i = 0; i < m_Seen.size(); ++i)
    if (m_Seen[i]) last = i;
  // With 700 packets sent and 692 the last seen, 693 are judged and the tail isn't called missing.
  const uint64_t judged = sentPackets ? std::min<uint64_t>(sentPackets, last + 1) : last + 1;
  uint64_t missing = 0;
  for (uint64_t i = 0; i < judged && i < m_Seen.size(); ++i) missing += !m_Seen[i];
  // Unlike the packet count, a given sentDatagrams is used in full, so datagrams lost at the very
  // end do count as missing.
  const uint64_t numbers = sentDatagrams ? sentDatagrams : (m_Any ? m_Highest + 1 : 0);
  uint64_t missingDatagrams = 0;
  for (uint64_t i = 0; i < numbers; ++i) missingDatagrams += i >= m_Arrivals.size() || m_Arrivals[i] == 0;
  auto u = [](uint64_t v) { return std::to_string(v); };
  return "{\"packets\": " + u(m_Packets) + ", \"judged\": " + u(judged) + ", \"missing\": " + u(missing) +
         ", \"duplicates\": " + u(m_Duplicates) + ", \"datagrams\": " + u(m_Datagrams) +
         ", \"missingDatagrams\": " + u(missingDatagrams) + ", \"datagramDuplicates\": " + u(m_DatagramDuplicates) +
         ", \"reordered\": " + u(m_Reordered) + "}";
}

// Returns false only when the socket can't be opened or bound. Running out of time and being
// stopped both give true.
bool Receive(uint16_t port, double seconds, const std::atomic<bool>& stop, Counter* counter) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = Loopback(port);
  const int big = 16 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  // Batches of datagrams per call; each is stamped as it is taken, which at the benchmark's
  // rates is within microseconds of its arrival.
  constexpr unsigned int kBatch = 32;
  // Larger than any UDP datagram, so none is truncated; the 32 buffers take 2 MiB together.
  constexpr size_t kRoom = 65536;
  std::vector<uint8_t> buffers(kBatch * kRoom);
  mmsghdr messages[kBatch];
  iovec vectors[kBatch];
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!stop.load() && (seconds <= 0 || std::chrono::steady_clock::now() < end)) {
    pollfd p{fd, POLLIN, 0};
    // The timeout of 100 ms bounds how long a stop or the end time can go unnoticed on a silent
    // port.
    if (::poll(&p, 1, 100) <= 0) continue;
    for (unsigned int i = 0; i < kBatch; ++i) {
      vectors[i] = {&buffers[i * kRoom], kRoom};
      // Reset for each batch, as recvmmsg writes its results into these headers.
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = ::recvmmsg(fd, messages, kBatch, MSG_DONTWAIT, nullptr);
    const uint64_t now = MonotonicNs();
    // On an error n is -1 and the loop doesn't run.
    for (int i = 0; i < n; ++i) counter->Add(&buffers[static_cast<size_t>(i) * kRoom], messages[i].msg_len, now);
  }
  ::close(fd);
  return true;
}

Recovery_t RecoveryDelays(const std::vector<uint8_t>& dump, const std::vector<uint64_t>& arrivals, uint64_t sent) {
  std::vector<Mark_t> marks;
  for (size_t at = 0; at + 4 <= dump.size();) {
    // Each record has a 4-byte header whose last two bytes are the length, low byte first: 0x40
    // 0x05 means 1344 bytes. A record cut short by the end of the dump ends the reading.
    const size_t length = static_cast<size_t>(dump[at + 2]) | static_cast<size_t>(dump[at + 3]) << 8;
    if (at + 4 + length > dump.size()) break;
    ScanMarks(dump.data() + at + 4, length, &marks);
    at += 4 + length;
  }
  Recovery_t r;
  std::set<uint64_t> seen;
  std::vector<double> delays;
  for (const Mark_t& m : marks) {
    // A number can turn up in several dropped packets, for instance when its retransmission was
    // dropped too; it counts once.
    if (!seen.insert(m.number).second) continue;
    ++r.dropped;
    if (m.number >= arrivals.size() || arrivals[m.number] == 0) continue;
    ++r.recovered;
    // Converted to signed before the division, so an arrival earlier than the send time gives a
    // negative delay, not a huge one.
    delays.push_back(static_cast<double>(static_cast<int64_t>(arrivals[m.number] - m.sendNs)) / 1e6);
  }
  // With sent left at 0 this loop doesn't run and missingUndropped stays 0.
  for (uint64_t n = 0; n < sent; ++n)
    if ((n >= arrivals.size() || arrivals[n] == 0) && seen.count(n) == 0) ++r.missingUndropped;
  r.p50Ms = Percentile(delays, 0.50);
  r.p99Ms = Percentile(delays, 0.99);
  return r;
}

// Takes port and address in host byte order and converts both.
sockaddr_in Loopback(uint16_t port, uint32_t address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(address);
  return sa;
}

}  // namespace Bench
