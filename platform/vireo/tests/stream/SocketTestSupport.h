// Support of the socket tests, which run in a child process inside a network namespace of
// their own: checks that count failures (gtest assertions do not cross the fork), a packet
// collector, and plain datagram sockets.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "vireo/TsInputIp.h"

namespace VireoStreamTest {

struct Checks {
  int failures = 0;
  bool Expect(bool condition, const std::string& what) {
    if (!condition) {
      ++failures;
      std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
    }
    return condition;
  }
};

// Keeps the bytes of every packet and every IP status an input raises.
class Collector {
 public:
  void Packet(const Vireo::TsPacket& p);
  void Status(const Vireo::TsInputIp::IpStatus_t& s);
  Vireo::TsInput::PacketFunctor_t PacketFunctor();
  Vireo::TsInputIp::IpStatusFunctor_t StatusFunctor();
  std::vector<uint8_t> Bytes() const;
  std::vector<Vireo::TsInputIp::IpStatus_t> Statuses() const;
  size_t PacketCount() const { return m_Count.load(); }
  std::vector<uint16_t> Pids() const;
  void Clear();
  // Waits until no packet has come for quietMs (at most timeoutMs in all).
  void WaitQuiet(unsigned int quietMs, unsigned int timeoutMs) const;

 private:
  mutable std::mutex m_Lock;
  std::vector<uint8_t> m_Bytes;
  std::vector<uint16_t> m_Pids;
  std::vector<Vireo::TsInputIp::IpStatus_t> m_Statuses;
  std::atomic<size_t> m_Count{0};
};

// A UDP socket bound to address:port ("" any); -1 on failure.
int BoundUdpSocket(const std::string& address, uint16_t port);
// Sends data to address:port from fd; multicast leaves through ifAddress when given.
bool SendTo(int fd, const std::string& address, uint16_t port, const std::vector<uint8_t>& data);
bool SetMulticastInterface(int fd, const std::string& ifAddress);
// Reads datagrams until quietMs pass without one (firstMs, when given, for the first);
// appends each payload minus skip bytes.
std::vector<uint8_t> ReadAll(int fd, unsigned int skip, unsigned int quietMs, unsigned int firstMs = 0);

// count packets of PID pid (counters from cc), one datagram's worth.
std::vector<uint8_t> TsDatagram(uint16_t pid, unsigned int count, uint8_t cc = 0);

}  // namespace VireoStreamTest
