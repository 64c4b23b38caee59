// The primary's tap on the simulated board: what the server's timestamper carries (the
// primary's receiver feeds it) goes to the input stage's stream side, 7 packets to a datagram,
// over the local datagram socket "<root>/sim/input/primary.sock". It stands in for the
// internal feed on eth1's wire; the socket crosses network namespaces. A batch older than
// 50 ms goes out as it is before the next packet joins, so a stalled stream leaves nothing
// behind for long. Nobody listening drops the datagram.
// Threads: packets on the timestamper's feeding thread (one lock around the batch: the
// feeder may change at a receiver switch); the destructor unsubscribes first.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "vireo/TsRtTimestamper.h"

class PrimaryTap {
 public:
  PrimaryTap(Vireo::TsRtTimestamper& timestamper, const std::string& socketPath);
  ~PrimaryTap();
  PrimaryTap(const PrimaryTap&) = delete;
  PrimaryTap& operator=(const PrimaryTap&) = delete;

  void Packet(const Vireo::TsPacket& packet, unsigned long long stamp);
  uint64_t Sent() const { return m_Sent; }  // datagrams (tests)

 private:
  void Flush();  // under m_Lock

  static constexpr unsigned kPackets = 7;
  Vireo::TsRtTimestamper& m_Timestamper;
  int m_Socket = -1;
  std::string m_Path;
  std::mutex m_Lock;
  uint8_t m_Batch[kPackets * Vireo::TsPacket::SIZE];
  unsigned m_Count = 0;
  unsigned long long m_FirstStamp = 0;
  uint64_t m_Sent = 0;
};
