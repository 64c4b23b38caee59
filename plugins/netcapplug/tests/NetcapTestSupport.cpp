// Helpers of the "pcap" plug-in's tests (see NetcapTestSupport.h).
#include "NetcapTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>

#include <cstring>
#include <fstream>

#include "sysenv/testing/NetNamespace.h"

namespace NetcapTest {

namespace {

// Shifting takes the low byte first whatever the host's byte order, so 0xa1b2c3d4 goes out as d4
// c3 b2 a1.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// Splits the stamp into whole seconds and leftover microseconds: 1500000 gives sec 1 and usec
// 500000. Both lengths start equal to the byte count, and a test that wants a bad record edits the
// fields afterwards.
Record_t MakeRecord(uint64_t stampUs, const std::vector<uint8_t>& bytes) {
  return Record_t{static_cast<uint32_t>(stampUs / 1000000), static_cast<uint32_t>(stampUs % 1000000),
                  static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(bytes.size()), bytes};
}

bool WriteCaptureFile(const std::string& path, uint32_t linkType, const std::vector<Record_t>& records,
                      unsigned int truncateBy) {
  std::vector<uint8_t> out;
  Put32(out, 0xa1b2c3d4);
  Put16(out, 2);
  Put16(out, 4);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 65535);
  Put32(out, linkType);
  for (const Record_t& r : records) {
    Put32(out, r.sec);
    Put32(out, r.usec);
    Put32(out, r.caplen);
    Put32(out, r.len);
    // caplen decides how much is written, not the vector: missing bytes become zeros and surplus
    // ones are left out, so the next record header starts where a reader expects it.
    for (uint32_t i = 0; i < r.caplen; ++i) out.push_back(i < r.bytes.size() ? r.bytes[i] : 0);
  }
  // Cutting more than the file holds leaves an empty file, as the unsigned subtraction must not
  // wrap.
  out.resize(out.size() > truncateBy ? out.size() - truncateBy : 0);
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(file);
}

std::vector<uint8_t> MakeIpPacket(const std::string& dstIp, unsigned int payload) {
  // 20 bytes of IPv4 header without options plus 8 of UDP. Both checksums stay 0.
  std::vector<uint8_t> p(28 + payload, 0);
  p[0] = 0x45;
  p[2] = static_cast<uint8_t>(p.size() >> 8);
  p[3] = static_cast<uint8_t>(p.size());
  p[8] = 64;
  p[9] = 17;
  in_addr src{}, dst{};
  inet_pton(AF_INET, "10.9.0.1", &src);
  inet_pton(AF_INET, dstIp.c_str(), &dst);
  std::memcpy(&p[12], &src, 4);
  std::memcpy(&p[16], &dst, 4);
  p[20] = 0x13;
  p[21] = 0x88;  // source port 5000
  p[22] = 0x13;
  p[23] = 0x88;
  // The UDP length counts its own 8-byte header, so a payload of 100 is stored as 108.
  p[24] = static_cast<uint8_t>((8 + payload) >> 8);
  p[25] = static_cast<uint8_t>(8 + payload);
  return p;
}

std::vector<uint8_t> MakeFrame(unsigned int size, uint32_t seq, const std::string& dstIp, uint16_t dstPort) {
  std::vector<uint8_t> f(size, 0);
  const uint8_t dst[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x02};
  const uint8_t src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  std::memcpy(&f[0], dst, 6);
  std::memcpy(&f[6], src, 6);
  f[12] = 0x08;
  f[13] = 0x00;
  // 14 bytes of Ethernet header plus the 28 of IPv4 and UDP. A smaller frame keeps zeros after its
  // Ethernet header; size must be at least 14, since that header is written unconditionally.
  if (size >= 14 + 28) {
    std::vector<uint8_t> ip = MakeIpPacket(dstIp, size - 14 - 28);
    // Bytes 22 and 23 are the UDP destination port, replacing the 5000 that MakeIpPacket put
    // there.
    ip[22] = static_cast<uint8_t>(dstPort >> 8);
    ip[23] = static_cast<uint8_t>(dstPort);
    std::memcpy(&f[14], ip.data(), ip.size());
  }
  for (unsigned int i = 14 + 28; i < size; ++i) f[i] = static_cast<uint8_t>(seq + i);
  // The fill above repeats when seq grows by 256, so the full number, high byte first, replaces
  // the first four payload bytes and keeps such frames distinct.
  if (size >= 14 + 28 + 4) {
    f[42] = static_cast<uint8_t>(seq >> 24);
    f[43] = static_cast<uint8_t>(seq >> 16);
    f[44] = static_cast<uint8_t>(seq >> 8);
    f[45] = static_cast<uint8_t>(seq);
  }
  return f;
}

bool Checks::Expect(bool ok, const std::string& what) {
  if (!ok) {
    ++failures;
    std::fprintf(stderr, "check failed: %s\n", what.c_str());
  }
  return ok;
}

int RunWithVethPair(const std::function<int()>& body, unsigned int mtu) {
  using namespace SysEnv::Testing;
  return RunInFreshNetNamespace([&] {
    if (RunCommand({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth1"}) != 0)
      return kNetNamespaceRefused;
    for (const char* dev : {"eth0", "eth1"}) {
      if (RunCommand({"ip", "link", "set", dev, "mtu", std::to_string(mtu)}) != 0) return kNetNamespaceRefused;
      if (!BringInterfaceUp(dev)) return kNetNamespaceRefused;
    }
    return body();
  });
}

// Compares each thread's comm entry. Linux keeps at most 15 characters there, so a longer name
// never matches. A thread that ends during the walk leaves line empty and isn't counted.
unsigned int CountThreads(const std::string& name) {
  unsigned int n = 0;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return 0;
  while (struct dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string line;
    std::getline(comm, line);
    if (line == name) ++n;
  }
  ::closedir(dir);
  return n;
}

}  // namespace NetcapTest
