// srtbridge run against srt-live-transmit and ffmpeg, each test inside a network namespace of
// its own (skipped where none can be made): on the simulated board's loopback mapping the
// "MPEG IP input" mode in both call modes, with encryption, packet counts, reconfiguration,
// status and shutdown; on the simulated network (sim/net) the "MPEG IP output" mode. What
// ffmpeg sent is compared with what arrived.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/NetNamespace.h"
#include "simnet/UnitNetwork.h"
#include "sysenv/testing/TempDir.h"

using BridgeTest::Program;
using SysEnv::Testing::Slurp;
using SysEnv::Testing::WaitUntil;

namespace {

constexpr const char* kGroup = "239.1.1.1";
constexpr const char* kPassphrase = "bridge-pass-0123";

bool HavePeers() {
  return SysEnv::Testing::HaveProgram("srt-live-transmit") && SysEnv::Testing::HaveProgram("ffmpeg");
}

// Runs body in a fresh namespace with the environment of the simulated board; the failures
// of the body's expectations fail the test.
// Set by a body (in the namespace's process) that finds what it needs refused: the test is
// then skipped.
bool g_Refused = false;

void InNamespace(const std::string& root, const std::function<void()>& body, bool loopbackGroups = true) {
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    // Groups sent by ffmpeg leave by loopback, where the bridge's eth0 receives them.
    if (loopbackGroups) SysEnv::Testing::RunCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"});
    ::setenv("KESTREL_SIMULATED", "1", 1);
    ::setenv("KESTREL_ROOT", root.c_str(), 1);
    ::setenv("VIREO_PLUGIN_DIR", VIREO_PLUGIN_BUILD_DIR, 1);
    ::setenv("LSAN_OPTIONS", "suppressions=" SRTPLUG_LSAN_SUPPRESSIONS, 1);
    body();
    if (g_Refused) return SysEnv::Testing::kNetNamespaceRefused;
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace or simulated network";
  EXPECT_EQ(rc, 0);
}

std::vector<std::string> Bridge(std::vector<std::string> args) {
  args.insert(args.begin(), SRTBRIDGE_BINARY);
  return args;
}

// ffmpeg makes a stream of seconds and sends it in real time to url, keeping a copy in file;
// its datagrams are whole (pkt_size) as the muxer does not flush at each frame.
std::vector<std::string> Ffmpeg(const std::string& url, const std::string& file, int seconds) {
  return {"ffmpeg", "-y", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
          "testsrc=size=320x240:rate=25", "-t", std::to_string(seconds), "-c:v", "mpeg2video", "-map", "0",
          "-f", "tee", "[f=mpegts]" + file + "|[f=mpegts:flush_packets=0]" + url};
}

bool WaitFor(const std::string& file, const std::string& text, int ms) {
  return WaitUntil([&] { return Slurp(file).find(text) != std::string::npos; }, ms);
}

std::string Joined(const std::vector<BridgeTest::Datagram_t>& datagrams, size_t skip = 0) {
  std::string all;
  for (const auto& d : datagrams)
    if (d.bytes.size() > skip) all += d.bytes.substr(skip);
  return all;
}

// The most reconnections in a status whose state is state and whose next line starts with
// next; -1 when there is none.
long MostReconnections(const std::string& out, const std::string& state, const std::string& next) {
  const std::string head = "Connection State: " + state + " (";
  long most = -1;
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    char* end = nullptr;
    const long n = std::strtol(out.c_str() + at + head.size(), &end, 10);
    if (std::string(end).rfind(" reconnections)\n" + next, 0) == 0 && n > most) most = n;
  }
  return most;
}

// The connections in a run of output status printouts (a new one whenever the up time
// starts again) on which packets were sent.
size_t ConnectionsThatSent(const std::string& out) {
  size_t connections = 0;
  unsigned long long lastUpTime = 0;
  bool sent = false;
  const std::string sentLine = "Sent Packets : ", upLine = "Stream Up Time : ";
  for (size_t at = out.find(sentLine); at != std::string::npos; at = out.find(sentLine, at + 1)) {
    const unsigned long long packets = std::strtoull(out.c_str() + at + sentLine.size(), nullptr, 10);
    const size_t up = out.find(upLine, at);
    if (up == std::string::npos) break;
    const unsigned long long upTime = std::strtoull(out.c_str() + up + upLine.size(), nullptr, 10);
    if (upTime < lastUpTime) {
      connections += sent;
      sent = false;
    }
    lastUpTime = upTime;
    sent = sent || packets > 0;
  }
  return connections + sent;
}

// Under the sanitizers on a loaded machine a stop may take longer than on the unit.
int StopBound() { return std::getenv("KESTREL_TIMING_TESTS") ? 1000 : 5000; }

class BridgeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HavePeers()) GTEST_SKIP() << "srt-live-transmit or ffmpeg is missing";
    ASSERT_TRUE(m_Dir.Ok());
    m_Root = m_Dir.Path();
  }
  std::string Path(const std::string& name) const { return m_Root + "/" + name; }

  SysEnv::Testing::TempDir m_Dir{"srtbridge"};
  std::string m_Root;
};

// As caller the bridge feeds a listening srt-live-transmit what ffmpeg sends to the group;
// the file matches from the first whole message; when the peer goes, the status says
// Connecting with the error; SIGINT ends it with status 0.
TEST_F(BridgeRunTest, CallerCarriesTheGroupToAListener) {
  InNamespace(m_Root, [&] {
    Program peer({"srt-live-transmit", "-q", "srt://:9200?mode=listener", "file://con"}, Path("received.ts"));
    Program bridge(Bridge({"-d", std::string(kGroup) + ":5000", "-i", "eth0", "-c", "c", "-l", "127.0.0.1:9201",
                           "-r", "127.0.0.1:9200"}),
                   Path("bridge.out"));
    ASSERT_TRUE(WaitFor(Path("bridge.out"), "Connection State: Connected", 15000)) << Slurp(Path("bridge.out"));
    Program ffmpeg(Ffmpeg(std::string("udp://") + kGroup + ":5000?pkt_size=1316", Path("sent.ts"), 3), "/dev/null");
    EXPECT_EQ(ffmpeg.Wait(30000), 0);
    ASSERT_TRUE(WaitFor(Path("bridge.out"), "Sent Packets : ", 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    peer.Stop(SIGTERM);

    std::string why;
    const std::string sent = Slurp(Path("sent.ts"));
    EXPECT_TRUE(BridgeTest::IsSliceOfSent(sent, Slurp(Path("received.ts")), sent.size() / 3, &why)) << why;

    EXPECT_TRUE(WaitUntil([&] { return MostReconnections(Slurp(Path("bridge.out")), "Connecting", "Connection Error: ") >= 1; },
                          15000))
        << Slurp(Path("bridge.out"));

    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(bridge.Stop(SIGINT, 10000), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(StopBound()));
    const std::string out = Slurp(Path("bridge.out"));
    EXPECT_EQ(out.rfind("Destination Address: 239.1.1.1:5000\nInterface: eth0\nCall Mode: Caller\n", 0), 0u) << out;
    EXPECT_NE(out.find("=============Srt Output Status============\nConnection State: Connected (0 reconnections)\n"
                       "Sent Packets : "),
              std::string::npos)
        << out;
    for (const char* line : {"Sent Bytes : ", "Resent Packets : ", "Resent Bytes : ", "Lost Packets : ", "SRT NAKs : ",
                             "RTT (ms) : ", "Buffer Size (ms) : ", "Output Max Bandwidth : ", "Path Max Bandwidth : ",
                             "Stream Up Time : "})
      EXPECT_NE(out.find(line), std::string::npos) << line;
  });
}

// Each SRT message carries as many packets as the incoming datagrams (-t 0), or -t's count.
TEST_F(BridgeRunTest, MessagesCarryTheDatagramsOrTheFixedPacketCount) {
  struct {
    const char* count;
    const char* datagram;
    size_t message;
  } cases[] = {{"0", "752", 752}, {"3", "752", 564}};
  InNamespace(m_Root, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("-t ") + c.count);
      BridgeTest::UdpReceiver messages(9300);
      ASSERT_TRUE(messages.Ok());
      Program peer({"srt-live-transmit", "-q", "srt://:9200?mode=listener", "udp://127.0.0.1:9300"}, "/dev/null");
      Program bridge(Bridge({"-d", std::string(kGroup) + ":5000", "-i", "eth0", "-c", "c", "-l", "127.0.0.1:9201",
                             "-r", "127.0.0.1:9200", "-t", c.count}),
                     Path("bridge.out"));
      ASSERT_TRUE(WaitFor(Path("bridge.out"), "Connection State: Connected", 15000)) << Slurp(Path("bridge.out"));
      Program ffmpeg(Ffmpeg(std::string("udp://") + kGroup + ":5000?pkt_size=" + c.datagram, Path("sent.ts"), 2),
                     "/dev/null");
      const auto received = messages.ReceiveAll(1500, 20000);
      EXPECT_EQ(ffmpeg.Wait(20000), 0);
      ASSERT_GT(received.size(), 20u);
      size_t matching = 0;
      for (const auto& m : received) matching += m.bytes.size() == c.message;
      // The first datagram's packets may leave before its count is known.
      std::map<size_t, size_t> sizes;
      for (const auto& m : received) ++sizes[m.bytes.size()];
      std::string shape;
      for (const auto& s : sizes) shape += std::to_string(s.first) + " bytes: " + std::to_string(s.second) + "; ";
      EXPECT_GE(matching + 2, received.size()) << shape;
      std::string why;
      EXPECT_TRUE(BridgeTest::IsSliceOfSent(Slurp(Path("sent.ts")), Joined(received), 0, &why)) << why;
      EXPECT_EQ(bridge.Stop(SIGTERM, 10000), 0);
    }
  });
}

// As listener with AES-128 or AES-256 the bridge serves a caller with that key length.
TEST_F(BridgeRunTest, ListenerServesAnEncryptedCaller) {
  struct {
    const char* mode;
    const char* keyLength;
    const char* passphrase;
  } cases[] = {{"1", "16", kPassphrase}, {"2", "32", kPassphrase}};
  InNamespace(m_Root, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string("-em ") + c.mode);
      BridgeTest::UdpReceiver messages(9300);
      ASSERT_TRUE(messages.Ok());
      Program bridge(Bridge({"-d", std::string(kGroup) + ":5000", "-i", "eth0", "-c", "l", "-l", "127.0.0.1:9200",
                             "-p", kPassphrase, "-em", c.mode}),
                     Path("bridge.out"));
      ASSERT_TRUE(WaitFor(Path("bridge.out"), "Connection State: Connecting", 15000)) << Slurp(Path("bridge.out"));
      Program peer({"srt-live-transmit", "-q",
                    std::string("srt://127.0.0.1:9200?passphrase=") + c.passphrase + "&pbkeylen=" + c.keyLength,
                    "udp://127.0.0.1:9300"},
                   "/dev/null");
      {
        ASSERT_TRUE(WaitFor(Path("bridge.out"), "Connection State: Connected", 15000)) << Slurp(Path("bridge.out"));
        Program ffmpeg(Ffmpeg(std::string("udp://") + kGroup + ":5000?pkt_size=1316", Path("sent.ts"), 2),
                       "/dev/null");
        const auto received = messages.ReceiveAll(1500, 20000);
        EXPECT_EQ(ffmpeg.Wait(20000), 0);
        std::string why;
        const std::string sent = Slurp(Path("sent.ts"));
        EXPECT_TRUE(BridgeTest::IsSliceOfSent(sent, Joined(received), sent.size() / 3, &why)) << why;
      }
      EXPECT_EQ(bridge.Stop(SIGTERM, 10000), 0);
      EXPECT_EQ(Slurp(Path("bridge.out")).find(kPassphrase), std::string::npos);
    }
  });
}

// A caller whose pass phrase the listener does not share is rejected, and the status says
// so; SIGTERM ends the bridge with status 0.
TEST_F(BridgeRunTest, AWrongPassphraseIsRejected) {
  InNamespace(m_Root, [&] {
    Program peer({"srt-live-transmit", "-q", "srt://:9200?mode=listener&passphrase=another-pass-99&pbkeylen=16",
                  "file://con"},
                 "/dev/null");
    Program bridge(Bridge({"-d", std::string(kGroup) + ":5000", "-i", "eth0", "-c", "c", "-l", "127.0.0.1:9201",
                           "-r", "127.0.0.1:9200", "-p", kPassphrase, "-em", "1"}),
                   Path("bridge.out"));
    EXPECT_TRUE(WaitFor(Path("bridge.out"), "Connection Error: The remote stream rejected the connection.\n", 20000))
        << Slurp(Path("bridge.out"));
    EXPECT_EQ(bridge.Stop(SIGTERM, 10000), 0);
    EXPECT_EQ(Slurp(Path("bridge.out")).find(kPassphrase), std::string::npos);
  });
}

// -ri applies the configuration again every interval: the connection is made anew each time
// and the stream goes on after each.
TEST_F(BridgeRunTest, ReconfigurationReconnectsAndTheStreamResumes) {
  InNamespace(m_Root, [&] {
    BridgeTest::UdpReceiver messages(9300);
    ASSERT_TRUE(messages.Ok());
    Program peer({"srt-live-transmit", "-q", "srt://:9200?mode=listener", "udp://127.0.0.1:9300"}, "/dev/null");
    Program bridge(Bridge({"-d", std::string(kGroup) + ":5000", "-i", "eth0", "-c", "c", "-l", "127.0.0.1:9201",
                           "-r", "127.0.0.1:9200", "-ri", "2000"}),
                   Path("bridge.out"));
    ASSERT_TRUE(WaitFor(Path("bridge.out"), "Connection State: Connected", 15000)) << Slurp(Path("bridge.out"));
    Program ffmpeg(Ffmpeg(std::string("udp://") + kGroup + ":5000?pkt_size=1316", Path("sent.ts"), 8), "/dev/null");
    const auto received = messages.ReceiveAll(3000, 30000);
    EXPECT_EQ(ffmpeg.Wait(30000), 0);
    EXPECT_EQ(bridge.Stop(SIGTERM, 10000), 0);
    const std::string out = Slurp(Path("bridge.out"));
    EXPECT_NE(out.find("Reconfigure Interval: 2000\n"), std::string::npos);
    // Each configuration makes a new connection (its up time starts again), and packets
    // flow on at least three of them: the first and two made anew.
    EXPECT_GE(ConnectionsThatSent(out), 3u) << out;
    // Data arrived through the last seconds of the stream as through its first.
    const std::string all = Joined(received);
    const std::string sent = Slurp(Path("sent.ts"));
    ASSERT_GT(all.size(), 188u * 100);
    const std::string tail = all.substr(all.size() - 1316);
    const size_t at = sent.find(tail);
    EXPECT_NE(at, std::string::npos);
    EXPECT_GT(at, sent.size() * 3 / 4);
  });
}

}  // namespace

namespace {

// "MPEG IP output" on the simulated network: srt-live-transmit on eth0's wire calls the
// bridge's listener with what ffmpeg sends it; on the wire the datagrams come from the -s
// address and port to -d, UDP or RTP, and carry the sent stream unchanged. A group gets its
// Ethernet multicast address, a unicast destination the neighbour's MAC.
TEST_F(BridgeRunTest, OutputModeInjectsTheStreamOnTheSimulatedNetwork) {
  struct {
    const char* name;
    std::vector<std::string> options;
    const char* destination;
    const char* group;       // joined on the wire, or null for unicast
    const char* datagram;    // what ffmpeg sends srt-live-transmit, one SRT message each
    size_t payload;          // TS bytes per datagram on the wire
    bool rtp;
  } cases[] = {
      {"group, UDP, -t 7", {"-t", "7"}, "239.1.1.1:5000", "239.1.1.1", "752", 1316, false},
      {"group, RTP, following 3-packet messages", {"-e", "rtp"}, "239.1.1.1:5000", "239.1.1.1", "564", 564, true},
      {"unicast to the wire's address", {"-e", "udp", "-t", "7"}, "10.1.0.2:5000", nullptr, "1316", 1316, false},
  };
  // The unit's MAC for eth0, which the simulated network gives the adapter and the bridge
  // reads as its source.
  const std::string macDir = m_Root + "/sys/class/net/eth0";
  ASSERT_EQ(SysEnv::Testing::RunCommand({"mkdir", "-p", macDir}), 0);
  { std::ofstream(macDir + "/address") << "02:4b:45:00:00:10\n"; }
  InNamespace(
      m_Root,
      [&] {
        SimNet::UnitNetwork network(m_Root);
        if (!network.IsReady()) {
          std::printf("simulated network refused: %s\n", network.Why().c_str());
          g_Refused = true;
          return;
        }
        for (const auto& c : cases) {
          SCOPED_TRACE(c.name);
          std::vector<std::string> args = {"-c", "l", "-l", "10.1.0.1:9000", "-s", "10.1.0.1:5000",
                                           "-d", c.destination, "-i", "eth0"};
          args.insert(args.end(), c.options.begin(), c.options.end());
          Program bridge(Bridge(args), Path("bridge.out"));
          ASSERT_TRUE(WaitFor(Path("bridge.out"), "Connection State: Connecting", 15000)) << Slurp(Path("bridge.out"));
          std::vector<BridgeTest::Datagram_t> received;
          network.OnWire([&] {
            BridgeTest::UdpReceiver wire(5000, c.group, c.group ? SimNet::kWireEth0 : nullptr);
            ASSERT_TRUE(wire.Ok());
            Program peer(network.WireCommand({"srt-live-transmit", "-q", "udp://127.0.0.1:9400",
                                              "srt://10.1.0.1:9000"}),
                         "/dev/null");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            Program ffmpeg(network.WireCommand(Ffmpeg(std::string("udp://127.0.0.1:9400?pkt_size=") + c.datagram,
                                                      Path("sent.ts"), 2)),
                           "/dev/null");
            received = wire.ReceiveAll(1500, 20000);
            EXPECT_EQ(ffmpeg.Wait(20000), 0);
          });
          EXPECT_EQ(bridge.Stop(SIGTERM, 10000), 0);
          const std::string out = Slurp(Path("bridge.out"));
          EXPECT_NE(out.find("MPEG IP output\n"), std::string::npos) << out;
          EXPECT_NE(out.find("=============Srt Input Status============\nConnection State: Connected (0 "
                             "reconnections)\nReceived Packets : "),
                    std::string::npos)
              << out;
          ASSERT_GT(received.size(), 20u) << out;
          size_t wrong = 0;
          for (const auto& d : received) {
            const size_t header = c.rtp ? 12 : 0;
            const bool rtpOk = !c.rtp || (d.bytes.size() > 12 && static_cast<uint8_t>(d.bytes[0]) == 0x80 &&
                                          (static_cast<uint8_t>(d.bytes[1]) & 0x7F) == 33);
            wrong += d.from != "10.1.0.1:5000" || d.bytes.size() != header + c.payload || !rtpOk;
          }
          EXPECT_EQ(wrong, 0u) << "first from " << received.front().from << ", " << received.front().bytes.size()
                               << " bytes";
          std::string why;
          const std::string sent = Slurp(Path("sent.ts"));
          EXPECT_TRUE(BridgeTest::AreOrderedPiecesOfSent(sent, received, c.rtp ? 12 : 0, sent.size() / 3, &why))
              << why;
        }
      },
      false);
}

}  // namespace
