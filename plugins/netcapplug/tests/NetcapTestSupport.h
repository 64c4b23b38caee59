// Helpers of the "pcap" plug-in's tests: the plug-in's printed messages, hand-built capture
// files (good and bad records, any link type), checks that count failures inside a forked
// namespace child, and a network namespace with a veth pair eth0/eth1.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sysenv/testing/PrintCapture.h"

namespace NetcapTest {

// Lines printed through XP::MyPrintf while it lives.
using PrintCapture = SysEnv::Testing::PrintCapture;

// One record of a capture file: its header fields as the file holds them, and its bytes.
struct Record_t {
  uint32_t sec;
  uint32_t usec;
  uint32_t caplen;
  uint32_t len;
  std::vector<uint8_t> bytes;  // caplen bytes are written
};

Record_t MakeRecord(uint64_t stampUs, const std::vector<uint8_t>& bytes);
// A classic capture file; truncateBy cuts that many bytes off its end.
bool WriteCaptureFile(const std::string& path, uint32_t linkType, const std::vector<Record_t>& records,
                      unsigned int truncateBy = 0);

// An Ethernet frame of size bytes to dst (UDP/IPv4 when big enough), bytes numbered by seq.
std::vector<uint8_t> MakeFrame(unsigned int size, uint32_t seq, const std::string& dstIp = "10.9.0.2",
                               uint16_t dstPort = 5000);
// A bare IPv4/UDP packet to dstIp.
std::vector<uint8_t> MakeIpPacket(const std::string& dstIp, unsigned int payload);

// Failures of checks made in a forked child, printed to standard error.
struct Checks {
  int failures = 0;
  bool Expect(bool ok, const std::string& what);
};

// Runs body in a fresh network namespace with a veth pair eth0/eth1 (both up, MTU mtu);
// body's failures, or SysEnv::Testing::kNetNamespaceRefused.
int RunWithVethPair(const std::function<int()>& body, unsigned int mtu = 1500);

// Threads of this process named name.
unsigned int CountThreads(const std::string& name);

}  // namespace NetcapTest
