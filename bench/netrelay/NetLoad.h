// NetLoad: the payload of the loss benchmarks and its two ends. The generator sends 1316-byte
// datagrams of seven TS packets (PID 0x100), each packet numbered in bytes 4-11; the first
// packet of a datagram also carries a marker, the datagram's number and its monotonic send
// time, so that the datagram can be recognised inside any transport's packet (a relay's drop
// dump) and its delay measured at the counter. The counter notes what arrived, when, twice or
// out of order. Loopback only; a benchmark tool, not part of the product.
// Threads: Generate and Receive run on their caller's thread; a Counter belongs to one thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <netinet/in.h>

namespace Bench {

// address:port, 127.0.0.1 unless told.
sockaddr_in Loopback(uint16_t port, uint32_t address = INADDR_LOOPBACK);

constexpr size_t kLoadDatagram = 1316;
constexpr size_t kLoadPackets = 7;
constexpr size_t kMarkBytes = 24;  // marker, number, send time

struct Mark_t {
  uint64_t number;
  uint64_t sendNs;
};

uint64_t MonotonicNs();
// Datagram `number` sent at sendNs into d (kLoadDatagram bytes); cc is the running
// continuity counter.
void FillDatagram(uint8_t* d, uint64_t number, uint64_t sendNs, uint8_t* cc);
// Every mark inside bytes (a datagram of any transport), in order.
void ScanMarks(const uint8_t* bytes, size_t length, std::vector<Mark_t>* out);

struct Sent_t {
  uint64_t packets = 0, datagrams = 0;
};
// Paced datagrams to 127.0.0.1:port at rate bits/s for seconds.
Sent_t Generate(uint16_t port, double rate, double seconds);

class Counter {
 public:
  // One datagram received at nowNs.
  void Add(const uint8_t* d, size_t length, uint64_t nowNs);
  // JSON of what arrived: packets, judged, missing and duplicates by packet number (judged up
  // to the last packet that arrived, capped at sentPackets when given), and by datagram:
  // datagrams, missingDatagrams (of sentDatagrams when given, else up to the highest seen),
  // datagramDuplicates, reordered (arrived after a higher number).
  std::string Json(uint64_t sentPackets, uint64_t sentDatagrams) const;
  // First arrival time of each datagram number, 0 for none.
  const std::vector<uint64_t>& Arrivals() const { return m_Arrivals; }

 private:
  std::vector<bool> m_Seen;
  uint64_t m_Packets = 0, m_Duplicates = 0;
  std::vector<uint64_t> m_Arrivals;
  uint64_t m_Datagrams = 0, m_DatagramDuplicates = 0, m_Reordered = 0, m_Highest = 0;
  bool m_Any = false;
};

// Feeds a counter from 127.0.0.1:port until seconds pass (0: no limit) or stop is set.
bool Receive(uint16_t port, double seconds, const std::atomic<bool>& stop, Counter* counter);

struct Recovery_t {
  uint64_t dropped = 0;    // datagram numbers found in the relay's drops
  uint64_t recovered = 0;  // of those, arrived at the counter all the same
  double p50Ms = 0, p99Ms = 0;  // arrival - send of the recovered ones
  // Of the sent numbers that never arrived, those the relay never dropped: lost before the
  // wire (the sender's input, its own shedding) or discarded by the receiver.
  uint64_t missingUndropped = 0;
};
// From a relay drop dump (NetRelay::SetDropDump), the counter's arrivals and the count of
// datagrams sent.
Recovery_t RecoveryDelays(const std::vector<uint8_t>& dump, const std::vector<uint64_t>& arrivals,
                          uint64_t sent = 0);

}  // namespace Bench
