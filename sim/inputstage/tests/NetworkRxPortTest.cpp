// The simulated FPGA's media-over-IP receive port: which frames it takes, how it reads RTP,
// what it writes into the status registers, and the reset generation it follows.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "simboard/FpgaWindow.h"
#include "simboard/MoipRxBlock.h"
#include "siminput/NetworkRxPort.h"
#include "sysenv/testing/NetNamespace.h"

using SimBoard::MoipRxBlock;
using SimInput::NetworkRxPort;

namespace {

// Test input is built from the inside out in these buffers. Packets makes transport packets, Rtp
// puts a 12-byte header before them, and Frame adds the Ethernet, IPv4 and UDP headers. Each test
// stops at the layer its call reads: Take gets whole frames, while Parse and PutPayload get the
// UDP payload. The fixture tests then check the status through the register window the port writes
// to.
typedef std::vector<uint8_t> Bytes;

const uint8_t kPortMac[6] = {0x02, 0x4b, 0x45, 0x53, 0x01, 0x10};
const uint32_t kGroup = 0xEF010203;  // 239.1.2.3
const uint16_t kPort = 5000;

// Only the sync byte at offsets 0, 188, 376 and so on differs from seed.
Bytes Packets(size_t count, uint8_t seed = 0) {
  Bytes b(count * 188, seed);
  for (size_t i = 0; i < count; ++i) b[i * 188] = 0x47;
  return b;
}

// first is the first header byte as it stands. A caller that sets its CSRC count (0x82), extension
// (0x90) or padding (0xA0) bits must supply the matching bytes in payload, or leave them out to
// get a malformed datagram.
Bytes Rtp(uint16_t sequence, const Bytes& payload, uint8_t first = 0x80) {
  // Sized once: GCC 12's optimiser misjudges an insert at the end (-Warray-bounds).
  Bytes b(12 + payload.size(), 0);
  b[0] = first;
  // Payload type 33 is MPEG transport stream; the marker bit stays clear.
  b[1] = 33;
  b[2] = static_cast<uint8_t>(sequence >> 8);
  b[3] = static_cast<uint8_t>(sequence);
  // Low byte of the SSRC: all datagrams belong to source 1, so only the sequence number tells them
  // apart. The timestamp stays 0.
  b[11] = 1;
  std::copy(payload.begin(), payload.end(), b.begin() + 12);
  return b;
}

// Network byte order, written in place: b must already reach at + 1.
void Put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}

// An Ethernet frame with an IPv4/UDP datagram carrying payload.
Bytes Frame(const Bytes& payload, const uint8_t* mac = nullptr, uint32_t address = kGroup, uint16_t port = kPort) {
  // The vector starts zeroed, so source address, TTL and both checksums stay 0, and the frame is
  // still expected to be taken.
  Bytes f(14 + 20 + 8 + payload.size());
  // The default is the multicast MAC of kGroup, 01:00:5e plus the low 23 bits of 239.1.2.3. It
  // does not follow address, so the "another address" case differs in the IP header alone.
  if (mac)
    std::copy(mac, mac + 6, f.begin());
  else
    f[0] = 0x01, f[1] = 0x00, f[2] = 0x5e, f[3] = 0x01, f[4] = 0x02, f[5] = 0x03;
  Put16(f, 12, 0x0800);
  // Version 4 with a header of 5 words, 20 bytes, which puts the UDP header at offset 34.
  f[14] = 0x45;
  // The Ethernet header is not counted: 7 packets give 28 + 1316 = 1344.
  Put16(f, 16, static_cast<uint16_t>(20 + 8 + payload.size()));
  f[23] = 17;
  for (int i = 0; i < 4; ++i) f[30 + i] = static_cast<uint8_t>(address >> (24 - 8 * i));
  Put16(f, 36, port);
  // The UDP length includes its own 8 bytes: 1324 for 7 packets.
  Put16(f, 38, static_cast<uint16_t>(8 + payload.size()));
  std::copy(payload.begin(), payload.end(), f.begin() + 14 + 20 + 8);
  return f;
}

// Matches Frame's defaults, so a test that changes one field knows what caused the refusal.
NetworkRxPort::Filter_t OnFilter() {
  NetworkRxPort::Filter_t filter;
  filter.on = true;
  filter.address = kGroup;
  filter.port = kPort;
  std::copy(kPortMac, kPortMac + 6, filter.mac);
  return filter;
}

TEST(NetworkRxPortTest, TakesOnlyWhatThePortIsProgrammedFor) {
  const Bytes good = Frame(Packets(7));
  // 0x2000 is "more fragments" at offset 0, so even a first fragment, which holds the UDP header,
  // is refused. 0x46 claims a 24-byte IP header. The shortened frame still claims 1344 IP bytes
  // but has 1244.
  const struct {
    const char* what;
    Bytes frame;
    bool taken;
  } cases[] = {
      {"multicast frame for the group", good, true},
      {"unicast to the port's MAC", Frame(Packets(7), kPortMac), true},
      {"unicast to another MAC", [] { uint8_t m[6] = {2, 0, 0, 0, 0, 9}; return Frame(Packets(7), m); }(), false},
      {"another address", Frame(Packets(7), nullptr, 0xEF010204), false},
      {"another port", Frame(Packets(7), nullptr, kGroup, 5001), false},
      {"a fragment", [&] { Bytes f = good; Put16(f, 20, 0x2000); return f; }(), false},
      {"IP options", [&] { Bytes f = good; f[14] = 0x46; return f; }(), false},
      {"VLAN tag", [&] { Bytes f = good; Put16(f, 12, 0x8100); return f; }(), false},
      {"IP length past the frame", [&] { Bytes f = good; f.resize(f.size() - 100); return f; }(), false},
      {"UDP length past the datagram", [&] { Bytes f = good; Put16(f, 38, 0xFFFF); return f; }(), false},
      {"truncated header", Bytes(good.begin(), good.begin() + 30), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    size_t size = 0;
    const uint8_t* payload = NetworkRxPort::Take(OnFilter(), c.frame.data(), c.frame.size(), &size);
    EXPECT_EQ(payload != nullptr, c.taken);
    if (payload) {
      // The 42 header bytes are not part of the returned size.
      EXPECT_EQ(size, 7u * 188);
    }
  }
  NetworkRxPort::Filter_t off = OnFilter();
  off.on = false;
  size_t size = 0;
  EXPECT_EQ(NetworkRxPort::Take(off, good.data(), good.size(), &size), nullptr);
}

TEST(NetworkRxPortTest, RtpHeadersWithinTheDatagramOnly) {
  const Bytes payload = Packets(4);
  // 0x8F announces 15 CSRCs, 60 bytes, with none there. The extension claims 0x1000 words, 16384
  // bytes. The last byte of a padded datagram is the padding length, itself included: 255 exceeds
  // the 3 bytes present, while 3 leaves 755 - 3 = 752.
  const struct {
    const char* what;
    Bytes datagram;
    bool ok, rtp;
    size_t size;
  } cases[] = {
      {"plain UDP", payload, true, false, 752},
      {"RTP", Rtp(1, payload), true, true, 752},
      {"RTP with two CSRCs", [&] { Bytes b = Rtp(1, Bytes(8, 0), 0x82); b.insert(b.end(), payload.begin(), payload.end()); return b; }(), true, true, 752},
      {"CSRC list past the datagram", Rtp(1, Bytes(), 0x8F), false, false, 0},
      {"extension past the datagram", [] { Bytes b = Rtp(1, Bytes{0, 0, 0x10, 0}, 0x90); return b; }(), false, false, 0},
      {"padding past the datagram", Rtp(1, Bytes{0x47, 9, 255}, 0xA0), false, false, 0},
      {"padding within", [&] { Bytes b = Rtp(1, payload, 0xA0); b.insert(b.end(), {0, 0, 3}); return b; }(), true, true, 752},
      {"header only", Bytes{0x80, 33, 0, 1}, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkRxPort::Datagram_t d;
    EXPECT_EQ(NetworkRxPort::Parse(c.datagram.data(), c.datagram.size(), &d), c.ok);
    // After a refusal the fields of d are not looked at.
    if (!c.ok) continue;
    EXPECT_EQ(d.rtp, c.rtp);
    EXPECT_EQ(d.size, c.size);
  }
}

class NetworkRxPortWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array.
    char dir[] = "/tmp/nrxXXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    m_Root = dir;
    const std::string path = m_Root + SimBoard::FpgaWindow::kSystemPath;
    // The directory has to exist before the window file is created in it, and the file before it
    // is opened.
    ASSERT_EQ(std::system(("mkdir -p " + m_Root + "/dev").c_str()), 0);
    ASSERT_TRUE(SimBoard::FpgaWindow::Create(path));
    ASSERT_TRUE(m_Window.Open(path));
  }
  void TearDown() override {
    m_Window.Close();
    if (std::system(("rm -rf " + m_Root).c_str()) != 0) ADD_FAILURE();
  }
  uint32_t Reg(unsigned reg) {
    uint32_t v = 0;
    m_Window.Read(reg, v);
    return v;
  }
  std::string m_Root;
  SimBoard::FpgaWindow m_Window;
};

// A sequence with a gap, a repeat, a swap and a jump: the counters in register order, the
// shape of the datagrams, and a reset that restarts them.
TEST_F(NetworkRxPortWindow, CountersAndShapeReachTheRegistersAndFollowTheReset) {
  NetworkRxPort port(0, m_Root, "");
  size_t packets = 0;
  const NetworkRxPort::Emit_t emit = [&](const uint8_t*, size_t size) { packets += size / 188; };
  uint64_t now = 1000;
  // Nine datagrams: 4 and 3 are swapped, the second 3 is the repeat, and 3006 is the jump. The
  // temporary from Rtp lives until the call returns.
  for (uint16_t s : {1, 2, 4, 3, 3, 5, 6, 3006, 3007}) port.PutPayload(Rtp(s, Packets(7)).data(), 7 * 188 + 12, now, emit);
  port.WriteStatus(m_Window, now);
  EXPECT_EQ(packets, 8u * 7) << "the repeat is dropped";
  EXPECT_EQ(Reg(MoipRxBlock::kEncapsulation), 1u);
  EXPECT_EQ(Reg(MoipRxBlock::kPacketsPerFrame), 7u);
  const Vireo::RtpCorrector::RtpCounters_t c = port.Counters();
  // Out-of-order and lost are only compared with the port's own counters; duplicate and
  // discontinuity are also checked against fixed values below.
  EXPECT_EQ(Reg(MoipRxBlock::kCounters), c.outOfOrder);
  EXPECT_EQ(Reg(MoipRxBlock::kCounters + 1), c.duplicate);
  EXPECT_EQ(Reg(MoipRxBlock::kCounters + 2), c.lost);
  EXPECT_EQ(Reg(MoipRxBlock::kCounters + 3), c.discontinuity);
  EXPECT_EQ(c.duplicate, 1u);
  EXPECT_EQ(c.discontinuity, 1u);

  // Plain UDP of 4 packets; a payload that is no whole packet is dropped.
  port.PutPayload(Packets(4).data(), 4 * 188, now, emit);
  Bytes odd = Packets(4);
  odd.resize(odd.size() - 10);
  port.PutPayload(odd.data(), odd.size(), now, emit);
  // 742 bytes are 3 whole packets (564) and 178 left over.
  EXPECT_EQ(port.Stats().partialBytes, 178u);
  port.WriteStatus(m_Window, now += 100);
  EXPECT_EQ(Reg(MoipRxBlock::kEncapsulation), 0u);
  // Still 4, not 3: the odd payload has not changed the reported shape.
  EXPECT_EQ(Reg(MoipRxBlock::kPacketsPerFrame), 4u);

  // The register side's reset: the next poll restarts the counters.
  SimBoard::MoipRxBlock block(m_Window, m_Root);
  // A full pulse, low, high, low. The block does not know the port object; the port learns of the
  // reset in Poll.
  for (uint32_t v : {0u, 1u, 0u}) block.Write(MoipRxBlock::kCounterReset, v);
  port.Poll(m_Window, now += 100, emit, nullptr);
  EXPECT_EQ(port.Counters().duplicate, 0u);
  // No WriteStatus in between: the register must read 0 after Poll alone.
  EXPECT_EQ(Reg(MoipRxBlock::kCounters + 1), 0u);
}

// Each connector's port on the loopback mapping follows its own bank (1296-1315 for eth0,
// 1552-1571 for eth1): it joins its group when on, takes the group's datagrams and writes
// its status there, leaving the other bank alone.
TEST_F(NetworkRxPortWindow, EachConnectorTakesItsOwnBanksGroupOnLoopback) {
  const std::string root = m_Root;
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    // A fresh namespace has its loopback down and no routes; multicast needs the link up, the flag
    // and the route.
    SysEnv::Testing::RunCommand({"ip", "link", "set", "lo", "up"});
    SysEnv::Testing::RunCommand({"ip", "link", "set", "lo", "multicast", "on"});
    SysEnv::Testing::RunCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"});
    SimBoard::FpgaWindow window;
    if (!window.Open(root + SimBoard::FpgaWindow::kSystemPath)) return 1;
    int failures = 0;
    // Checks in here print and count; the count is the return value compared with 0 at the end.
    const auto expect = [&](bool ok, const std::string& what) {
      if (!ok) std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str()), ++failures;
    };
    for (unsigned connector = 0; connector < 2; ++connector) {
      const unsigned bank = connector * SimBoard::MoipRxBlock::kPortStride, other = (1 - connector) * SimBoard::MoipRxBlock::kPortStride;
      const uint32_t group = 0xEF0A0A00u + connector;  // 239.10.10.<connector>
      // Clears registers 1280 to 1791, both banks, so the first round's status cannot show up as
      // theirs in the second.
      for (unsigned r = 0; r < 0x200; ++r) window.Write(1280 + r, 0);
      window.Write(SimBoard::MoipRxBlock::kState + bank, 1);
      window.Write(SimBoard::MoipRxBlock::kFilterValid + bank, 1);
      window.Write(SimBoard::MoipRxBlock::kFilterPort + bank, 7000);
      window.Write(SimBoard::MoipRxBlock::kFilterAddress + bank, group);
      NetworkRxPort port(connector, root, "");
      size_t packets = 0;
      const NetworkRxPort::Emit_t emit = [&](const uint8_t*, size_t size) { packets += size / 188; };
      uint64_t now = 1000;
      std::string why;
      // The socket must have joined before anything is sent, as datagrams to a group nobody has
      // joined are lost.
      expect(port.Poll(window, now, emit, &why) && port.Fd() >= 0, "connector " + std::to_string(connector) + ": " + why);
      const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      in_addr lo{};
      lo.s_addr = htonl(INADDR_LOOPBACK);
      ::setsockopt(sender, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(7000);
      to.sin_addr.s_addr = htonl(group);
      const Bytes payload = Packets(7);
      for (int i = 0; i < 3; ++i)
        ::sendto(sender, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      ::close(sender);
      pollfd fd = {port.Fd(), POLLIN, 0};
      // Ends at 3 x 7 = 21 packets, or after 50 waits of at most 100 ms, so lost datagrams fail
      // the check instead of hanging the test.
      for (int i = 0; i < 50 && packets < 21; ++i)
        if (::poll(&fd, 1, 100) > 0) port.Receive(now, emit);
      port.WriteStatus(window, now += 200);
      uint32_t mine = 0, theirs = 0;
      window.Read(SimBoard::MoipRxBlock::kPacketsPerFrame + bank, mine);
      window.Read(SimBoard::MoipRxBlock::kPacketsPerFrame + other, theirs);
      expect(packets == 21, "connector " + std::to_string(connector) + " took " + std::to_string(packets));
      expect(mine == 7 && theirs == 0, "connector " + std::to_string(connector) + " wrote its own bank only");
    }
    return failures;
  });
  // Tested first, so a host that refuses namespaces skips rather than fails.
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(rc, 0);
}

}  // namespace
