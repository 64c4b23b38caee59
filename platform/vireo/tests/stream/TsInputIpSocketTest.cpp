// The socket input against real senders inside a network namespace of the test's own:
// ffmpeg over UDP and RTP, unicast and a loopback group (every packet, in order, byte-equal
// to what ffmpeg sends; packets per datagram and encapsulation reported); crafted bad
// datagrams; configurations refused with their causes; and an input whose configuration
// failed receiving nothing. The simulated board maps eth0 to loopback here.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "SocketTestSupport.h"
#include "TestSupport.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "vireo/TsInputIpSocket.h"

namespace {

using VireoStreamTest::Checks;
using VireoStreamTest::Collector;

// Drives the socket input with real UDP traffic. A test body runs inside a private network
// namespace, where it subscribes a collector, configures the input, starts it, sends datagrams,
// waits for delivery to go quiet, stops the input and compares what arrived. Expectations inside
// the body are gathered in a Checks object, and its failure count is the body's result, which the
// outer test requires to be 0. Configuring comes before starting, because the configured socket is
// what queues datagrams until the receive thread reads them.
Vireo::IpPayloadReceive::IpConfig_t Config(const std::string& address, uint16_t port) {
  Vireo::IpPayloadReceive::IpConfig_t c;
  c.nic = "eth0";
  c.destinationIp = XP::CIpAddress(address);
  c.destinationPort = port;
  // Exclude mode with no sources listed accepts every sender; tests that need a source filter add
  // to the list afterwards.
  c.igmpFilterMode = Vireo::IpPayloadReceive::IgmpFilterExclude;
  return c;
}

// A file that cannot be opened gives an empty vector, so callers must check the size before taking
// a match as proof.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Clears KESTREL_SIM_NET as well, so a value inherited from the calling shell cannot change how
// the simulated board's network is set up.
void OnSimulatedLoopback() {
  SysEnv::SetSimulated(true);
  ::unsetenv("KESTREL_SIM_NET");
}

// Does not skip by itself: it hands back the result, and the caller compares it with
// kNetNamespaceRefused, because GTEST_SKIP only returns from the function it is written in.
int RunOrSkip(const std::function<int()>& body) {
  int rc = SysEnv::Testing::RunInFreshNetNamespace(body);
  return rc;
}

// An input on the simulated board's loopback, configured for 127.0.0.1:port, collecting
// what it delivers; checks counted in check.
struct LoopbackInput {
  // Configures but does not start the input, so a test can queue datagrams in the bound socket
  // before the first read. Create it inside the namespace body, or the socket would belong to the
  // host's network.
  explicit LoopbackInput(uint16_t port) {
    OnSimulatedLoopback();
    input.Subscribe(got.PacketFunctor());
    check.Expect(input.ConfigureIp(Config("127.0.0.1", port)), "configured");
  }
  Checks check;
  Vireo::TsInputIpSocket input;
  Collector got;
};

// Runs body in a network namespace of its own: its failures fail the test; no namespace skips it.
void InFreshNamespace(const std::function<int()>& body) {
  // GTEST_SKIP leaves this helper, not the test that called it, so a test should have nothing
  // after the call.
  int rc = RunOrSkip(body);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(0, rc);
}

TEST(TsInputIpSocketTest, ReceivesFfmpegOverUdpAndRtpUnicastAndGroup) {
  if (!VireoStreamTest::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  VireoStreamTest::TempDir dir;
  std::string source = dir.Path() + "/source.ts";
  std::string reference = dir.Path() + "/reference.ts";
  ASSERT_EQ(0, SysEnv::Testing::RunCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi",
                                            "-i", "testsrc=size=320x240:rate=25", "-f", "lavfi", "-i",
                                            "sine=frequency=1000", "-t", "1", "-c:v", "libx264", "-preset",
                                            "ultrafast", "-c:a", "aac", "-f", "mpegts", "-y", source}));
  // The reference is remuxed with the same stream options as the sending runs below, bitexact
  // included; if the two sets of options drift apart, the byte comparison fails.
  ASSERT_EQ(0, SysEnv::Testing::RunCommand({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", source,
                                            "-map", "0", "-c", "copy", "-fflags", "+bitexact", "-f", "mpegts", "-y",
                                            reference}));
  int rc = RunOrSkip([&] {
    OnSimulatedLoopback();
    Checks check;
    struct Case {
      const char* name;
      const char* address;
      uint16_t port;
      bool rtp;
    } cases[] = {{"udp unicast", "127.0.0.1", 5000, false},
                 {"udp group", "239.1.2.3", 5002, false},
                 {"rtp unicast", "127.0.0.1", 5004, true},
                 {"rtp group", "239.1.2.4", 5006, true}};
    for (const Case& c : cases) {
      // 1316 is 7 packets of 188 bytes, and 1328 adds the 12-byte RTP header, so both forms carry
      // 7 packets per datagram. localaddr keeps group traffic on loopback.
      std::string url = std::string(c.rtp ? "rtp://" : "udp://") + c.address + ":" + std::to_string(c.port) +
                        "?pkt_size=" + (c.rtp ? "1328" : "1316") + "&localaddr=127.0.0.1&ttl=1";
      std::vector<std::string> send = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", source,
                                       "-map", "0", "-c", "copy", "-fflags", "+bitexact", "-f",
                                       c.rtp ? "rtp_mpegts" : "mpegts", url};
      std::vector<uint8_t> expected;
      if (c.rtp) {
        // ffmpeg muxes the same bytes every run: a plain socket takes the first run's.
        int plain = VireoStreamTest::BoundUdpSocket("", c.port);
        if (std::string(c.address) != "127.0.0.1") {
          // A group address needs a membership on the loopback interface before the reference run
          // starts, or its datagrams would not reach this socket.
          ip_mreq m{};
          m.imr_multiaddr.s_addr = inet_addr(c.address);
          m.imr_interface.s_addr = inet_addr("127.0.0.1");
          ::setsockopt(plain, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        }
        // Reads while ffmpeg sends, so the socket's buffer need not hold the whole run. The thread
        // writes expected, which may be used only after the join.
        std::thread reader([&] { expected = VireoStreamTest::ReadAll(plain, 12, 1000, 30000); });
        check.Expect(SysEnv::Testing::RunCommand(send) == 0, std::string(c.name) + ": reference run");
        reader.join();
        ::close(plain);
      } else {
        expected = ReadFile(reference);
      }
      // Guards the comparison below: two empty results would compare equal. The floor is 18800
      // bytes.
      check.Expect(expected.size() > 100 * 188, std::string(c.name) + ": a reference of some size");

      // A new input and collector per case keep counters and statuses from carrying over. The
      // plain socket is closed by now, so the input does not share the port with it.
      Vireo::TsInputIpSocket input;
      Collector got;
      input.Subscribe(got.PacketFunctor());
      input.SubscribeIpStatus(got.StatusFunctor());
      check.Expect(input.ConfigureIp(Config(c.address, c.port)), std::string(c.name) + ": configured");
      input.Start();
      check.Expect(SysEnv::Testing::RunCommand(send) == 0, std::string(c.name) + ": ffmpeg sent");
      // ffmpeg has exited, but its last datagrams may still be queued; stopping straight away
      // could cut off the end of the stream.
      got.WaitQuiet(300, 10000);
      input.Stop();
      check.Expect(got.Bytes() == expected, std::string(c.name) + ": every packet, in order, byte-equal (" +
                                                std::to_string(got.Bytes().size()) + " of " +
                                                std::to_string(expected.size()) + " bytes)");
      std::vector<Vireo::TsInputIp::IpStatus_t> statuses = got.Statuses();
      // Looks at the first status only, since the last datagram of a run may hold fewer than 7
      // packets.
      check.Expect(!statuses.empty() && statuses[0].packetsPerDatagram == 7,
                   std::string(c.name) + ": 7 packets per datagram reported first");
      check.Expect(!statuses.empty() && statuses[0].encapsulation == (c.rtp ? Vireo::TsInputIp::EncapsulationRtp
                                                                            : Vireo::TsInputIp::EncapsulationUdp),
                   std::string(c.name) + ": encapsulation reported");
      Vireo::TsInputIpSocket::RtpStatus_t rtp = input.GetRtpStatus(false);
      // Checked for plain UDP too, where the RTP counters have to stay at 0.
      check.Expect(rtp.counters.lost + rtp.counters.duplicate + rtp.counters.outOfOrder == 0,
                   std::string(c.name) + ": no RTP events");
    }
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(0, rc);
}

TEST(TsInputIpSocketTest, BadDatagramsAreDroppedAndCounted) {
  InFreshNamespace([&] {
    LoopbackInput in(6000);
    Checks& check = in.check;
    Vireo::TsInputIpSocket& input = in.input;
    Collector& got = in.got;
    input.Start();
    int tx = VireoStreamTest::BoundUdpSocket("127.0.0.1", 0);
    std::vector<uint8_t> truncated = VireoStreamTest::TsDatagram(1, 16);  // 3008 bytes: larger than a buffer
    // 0x12 is not the TS sync byte 0x47, and its top two bits give RTP version 0 instead of 2, so
    // neither reading fits.
    std::vector<uint8_t> neither(500, 0x12);
    // 15 CSRCs of 4 bytes after the 12-byte fixed header would need 72 bytes; the datagram has 13,
    // the last one a sync byte to tempt a lax parser.
    std::vector<uint8_t> brokenRtp = {0x8F, 33, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x47};  // 15 CSRCs announced
    std::vector<uint8_t> tail = VireoStreamTest::TsDatagram(3, 2);
    // 426 bytes: two whole packets and 50 bytes more. Filled with the sync value, the tail looks
    // like a packet start at every offset, yet must not be delivered.
    tail.resize(tail.size() + 50, 0x47);
    VireoStreamTest::SendTo(tx, "127.0.0.1", 6000, VireoStreamTest::TsDatagram(1, 7));
    VireoStreamTest::SendTo(tx, "127.0.0.1", 6000, truncated);
    VireoStreamTest::SendTo(tx, "127.0.0.1", 6000, neither);
    VireoStreamTest::SendTo(tx, "127.0.0.1", 6000, brokenRtp);
    VireoStreamTest::SendTo(tx, "127.0.0.1", 6000, tail);
    // A good datagram at the end shows that the bad ones did not stop the input.
    VireoStreamTest::SendTo(tx, "127.0.0.1", 6000, VireoStreamTest::TsDatagram(2, 7));
    got.WaitQuiet(200, 5000);
    input.Stop();
    std::vector<uint16_t> pids = got.Pids();
    // 7 packets of PID 1, 2 of PID 3 and 7 of PID 2: 16 in all, with nothing from the truncated
    // datagram.
    std::vector<uint16_t> expected(7, 1);
    expected.insert(expected.end(), 2, 3);
    expected.insert(expected.end(), 7, 2);
    check.Expect(pids == expected, "the good packets and the whole ones of the tail, in order (" +
                                       std::to_string(pids.size()) + " packets)");
    Vireo::TsInputIpSocket::Counters_t n = input.GetCounters();
    // Dropped datagrams count here as well, so this is the number sent, not the number delivered.
    check.Expect(n.datagrams == 6, "six datagrams read");
    check.Expect(n.truncated == 1, "one truncated");
    check.Expect(n.unrecognised == 2, "neither TS nor RTP, and a broken RTP header");
    check.Expect(n.leftoverBytes == 50, "the tail counted");
    ::close(tx);
    return check.failures;
  });
}

// A burst of several reads' worth of datagrams, sent before the thread first reads so that
// reads come back full: each datagram once, in order, across the reads' edges.
TEST(TsInputIpSocketTest, BurstSpanningSeveralReadsIsDeliveredOnceInOrder) {
  InFreshNamespace([&] {
    LoopbackInput in(6002);
    // Three full batches and a remainder of 5, so the burst covers both reads that fill the batch
    // and one that does not.
    const unsigned kDatagrams = 3 * Vireo::TsInputIpSocket::kBatch + 5;
    int tx = VireoStreamTest::BoundUdpSocket("127.0.0.1", 0);
    std::vector<uint16_t> expected;
    for (unsigned i = 0; i < kDatagrams; ++i) {
      // Each datagram has a PID of its own, so a lost, repeated or swapped one shows up in the PID
      // list. The whole burst has to fit in the socket's receive buffer, as nothing reads it yet.
      VireoStreamTest::SendTo(tx, "127.0.0.1", 6002, VireoStreamTest::TsDatagram(static_cast<uint16_t>(0x100 + i), 2));
      expected.insert(expected.end(), 2, static_cast<uint16_t>(0x100 + i));
    }
    in.input.Start();
    in.got.WaitQuiet(200, 5000);
    in.input.Stop();
    in.check.Expect(in.got.Pids() == expected, "every datagram once, in order (" +
                                                   std::to_string(in.got.Pids().size()) + " packets)");
    in.check.Expect(in.input.GetCounters().datagrams == kDatagrams, "each datagram read once");
    ::close(tx);
    return in.check.failures;
  });
}

TEST(TsInputIpSocketTest, RefusedConfigurationsLeaveTheInputDeaf) {
  int rc = RunOrSkip([&] {
    OnSimulatedLoopback();
    Checks check;
    // Read inside the namespace, because the kernel keeps this setting per network namespace.
    unsigned int limit = Vireo::TsInputIpSocket::GetKernelSourceLimit();
    struct Case {
      const char* name;
      Vireo::IpPayloadReceive::IpConfig_t config;
      bool ok;
    } cases[] = {
        {"good", Config("127.0.0.1", 6100), true},
        {"port 0", Config("127.0.0.1", 0), false},
        {"address 0.0.0.0", Config("0.0.0.0", 6100), false},
        {"slash in the name", [] { auto c = Config("127.0.0.1", 6100); c.nic = "eth0/x"; return c; }(), false},
        {"dots in the name", [] { auto c = Config("127.0.0.1", 6100); c.nic = ".."; return c; }(), false},
        {"long name", [] { auto c = Config("127.0.0.1", 6100); c.nic = "eth0123456789abcdef"; return c; }(), false},
        {"host adapter on the simulated board", [] { auto c = Config("127.0.0.1", 6100); c.nic = "wlan0"; return c; }(),
         false},
        {"sources at the kernel limit",
         [&] {
           auto c = Config("239.5.5.5", 6100);
           for (unsigned int i = 0; i < limit; ++i) c.igmpFilterList.push_back(XP::CIpAddress(10, 9, 0, i + 1));
           return c;
         }(),
         true},
        {"one source more than the kernel takes",
         [&] {
           auto c = Config("239.5.5.5", 6100);
           // The <= adds one source more: 11 when the limit is 10.
           for (unsigned int i = 0; i <= limit; ++i) c.igmpFilterList.push_back(XP::CIpAddress(10, 9, 0, i + 1));
           return c;
         }(),
         false},
    };
    for (const Case& c : cases) {
      // A fresh input for each case, so a refusal cannot be hidden by an earlier good
      // configuration and the port is free again for the next case.
      Vireo::TsInputIpSocket input;
      check.Expect(input.ConfigureIp(c.config) == c.ok, std::string(c.name) + ": ConfigureIp");
      check.Expect(input.IsConfigured() == c.ok, std::string(c.name) + ": configured state");
    }
    check.Expect(limit == 10, "net.ipv4.igmp_max_msf defaults to 10 in a fresh namespace");

    // A good configuration, then a failed one: nothing from the earlier socket.
    Vireo::TsInputIpSocket input;
    Collector got;
    input.Subscribe(got.PacketFunctor());
    check.Expect(input.ConfigureIp(Config("239.6.6.6", 6200)), "first configuration");
    // Port 0 is refused, and the refusal must also give up the socket of the first configuration;
    // the sends below would otherwise arrive through it.
    check.Expect(!input.ConfigureIp(Config("239.6.6.6", 0)), "second configuration refused");
    input.Start();
    input.SendIgmpJoin();
    check.Expect(!input.IsJoined(), "an unconfigured input joins nothing");
    int tx = VireoStreamTest::BoundUdpSocket("127.0.0.1", 0);
    // Sends group datagrams out through loopback, where the input listens; a fresh namespace has
    // no route that would take them there.
    VireoStreamTest::SetMulticastInterface(tx, "127.0.0.1");
    for (int i = 0; i < 5; ++i) VireoStreamTest::SendTo(tx, "239.6.6.6", 6200, VireoStreamTest::TsDatagram(1, 7));
    got.WaitQuiet(200, 2000);
    check.Expect(got.PacketCount() == 0, "nothing received after a failed configuration");
    // Configured again while started: it receives.
    check.Expect(input.ConfigureIp(Config("239.6.6.6", 6200)), "configured again");
    // No Start or SendIgmpJoin comes between: configuring a started input has to join by itself.
    check.Expect(input.IsJoined(), "joined again while started");
    for (int i = 0; i < 5; ++i) VireoStreamTest::SendTo(tx, "239.6.6.6", 6200, VireoStreamTest::TsDatagram(1, 7));
    got.WaitQuiet(200, 2000);
    // 5 datagrams of 7 packets. The collector was not cleared, so the total also confirms that the
    // first five sends added nothing.
    check.Expect(got.PacketCount() == 35, "received after the new configuration");
    input.Stop();
    check.Expect(!input.IsJoined(), "Stop leaves");
    // The input is still configured here but stopped, so this isolates the started state as the
    // condition for joining.
    input.SendIgmpJoin();
    check.Expect(!input.IsJoined(), "SendIgmpJoin joins a started input only");
    ::close(tx);
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(0, rc);
}

// Stops the input from inside its own delivery callback. Counting goes on after the stop, so a
// late delivery shows as a count above 3, and the equality test makes the call happen once. The
// count is atomic because the test thread polls it while the receive thread adds to it.
struct StopAtThird {
  void Packet(const Vireo::TsPacket&) {
    if (++count == 3) input->Stop();  // on the receive thread: must not wait for itself
  }
  // Must be set before packets flow, since the third one dereferences it.
  Vireo::TsInputIpSocket* input = nullptr;
  std::atomic<int> count{0};
};

TEST(TsInputIpSocketTest, StopFromASubscriberIsPromptAndFinal) {
  int rc = RunOrSkip([&] {
    OnSimulatedLoopback();
    Checks check;
    Vireo::TsInputIpSocket input;
    StopAtThird s;
    s.input = &input;
    input.Subscribe(XP::INTERNAL::GetFunctorFactory(&StopAtThird::Packet).Bind<&StopAtThird::Packet>(&s));
    check.Expect(input.ConfigureIp(Config("127.0.0.1", 6300)), "configured");
    input.Start();
    int tx = VireoStreamTest::BoundUdpSocket("127.0.0.1", 0);
    // 70 packets in all. The third lies inside the first datagram, so the stop must hold back the
    // other 4 packets of that datagram as well as the 9 datagrams behind it.
    for (int i = 0; i < 10; ++i) VireoStreamTest::SendTo(tx, "127.0.0.1", 6300, VireoStreamTest::TsDatagram(1, 7));
    // Waits up to about a second for the third packet; the further 100 ms gives any wrongly
    // delivered packet time to be counted.
    for (int i = 0; i < 100 && s.count.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    check.Expect(s.count.load() == 3, "nothing delivered after the subscriber stopped the input (" +
                                          std::to_string(s.count.load()) + ")");
    check.Expect(!input.IsStarted(), "stopped");
    input.Stop();  // again, from outside: returns at once
    ::close(tx);
    return check.failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace";
  EXPECT_EQ(0, rc);
}

}  // namespace
