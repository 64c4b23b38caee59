// The internal feed as it appears on eth1's wire: the transmitter, on eth1's raw output of the
// "pcap" plug-in inside the simulated board's network (sim/net), paced at 10 Mbit/s for 5 s
// (a short run, so that a loaded 2-core sanitizer build still keeps up). tcpdump records
// wire1, the far end of eth1, and tshark decodes the capture: every frame goes to
// 01:00:5E:0B:16:21 from the all-zero MAC, 227.11.22.33:1234 from eth1's address and port 0,
// with 1316 bytes of UDP payload decoded as MP2T, and the continuity counters of the fed PID
// run unbroken over every packet sent. Runs in a namespace of its own; skips when refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MpegIpTransmit.h"
#include "NetworkAdapterOutput.h"
#include "PcapNetOutputIf.h"
#include "simnet/UnitNetwork.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "talon/CServerDataEngine.h"
#include "vireo/Plugin.h"
#include "vireo/PluginRegistrar.h"
#include "Time.h"

namespace {

constexpr unsigned kRateBps = 10000000;
constexpr unsigned kSeconds = 5;
constexpr uint16_t kPid = 0x100;

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

int Check(bool ok, const std::string& what) {
  if (!ok) std::fprintf(stderr, "CHECK FAILED: %s\n", what.c_str());
  return ok ? 0 : 1;
}

std::string Output(const std::string& command) {
  std::string text;
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[4096];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  if (pipe) ::pclose(pipe);
  return text;
}

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, by);) out.push_back(part);
  return out;
}

template <typename Condition>
bool WaitFor(Condition condition, int ms) {
  for (int i = 0; i < ms / 10; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TEST(InternalFeedCaptureTest, FeedOnEth1sWireIsThePlainUdpGroupWithUnbrokenContinuity) {
  for (const char* tool : {"ip", "nsenter", "tcpdump", "tshark"})
    if (!HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  char dir[] = "/tmp/feedcapXXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string root = dir, capture = root + "/wire1.pcap";

  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    SimNet::UnitNetwork network(root);
    if (!network.IsReady()) {
      std::fprintf(stderr, "sim/net refused: %s\n", network.Why().c_str());
      return SysEnv::Testing::kNetNamespaceRefused;
    }
    SysEnv::SetRoot(root);
    SysEnv::SetSimulated(true);
    Vireo::Plugin::Instance().SetModules("pcap", {});
    static Vireo::PluginRegistrar<Vireo::NetOutputIf, PcapNetOutputIf> registrar("pcap");

    int failures = 0;
    Talon::CServerDataEngine engine("");
    XP::CSchedule schedule;
    engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    engine.CreateList("NetworkAdapterOutput", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    Talon::CParam row(Talon::PARAM_OBJECT);
    row["networkadapterName"] = "eth1";
    row["networkadapterIpAddress"] = SimNet::kUnitEth1;
    const Talon::COid eth1(".2.0.0.0.0.1");
    engine.InsertRow("NetworkAdapter", Talon::COid(0), eth1, row, Talon::CParam(), Talon::CParam());
    std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> outputs;
    outputs[eth1.OidStr()] = std::make_shared<NetworkAdapterOutput>(engine, eth1, schedule);
    auto* pcap = dynamic_cast<PcapNetOutputIf*>(outputs[eth1.OidStr()]->GetOutput());
    if (!pcap) return Check(false, "eth1 has the pcap output");
    MpegIpTransmit transmit(engine, schedule, outputs);
    transmit.Initialize();
    failures += Check(WaitFor([&] { return pcap->IsOpen() && transmit.GetLinkedOutput() == pcap; }, 5000),
                      "eth1's raw output is open and linked");

    const pid_t recorder = network.SpawnOnWire({"tcpdump", "-q", "-n", "-U", "-B", "8192", "-i", "wire1", "-w",
                                                capture, "udp"});
    struct stat st;
    failures += Check(WaitFor([&] { return ::stat(capture.c_str(), &st) == 0 && st.st_size >= 24; }, 10000),
                      "tcpdump records wire1");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // Paced as a receiver hands packets on: due packets after each 5 ms, a whole datagram's
    // worth at the end so that nothing stays in the encapsulator.
    XP::CSlice<unsigned char> bytes(188);
    for (unsigned b = 0; b < 188; ++b) bytes[b] = static_cast<unsigned char>(b);
    const uint64_t total = uint64_t(kRateBps) * kSeconds / (188 * 8) / 7 * 7;
    const auto start = std::chrono::steady_clock::now();
    uint64_t sent = 0;
    while (sent < total) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      uint64_t due = static_cast<uint64_t>(elapsed * kRateBps / (188 * 8));
      if (due > total) due = total;
      for (; sent < due; ++sent) {
        bytes[0] = 0x47;
        bytes[1] = kPid >> 8;
        bytes[2] = kPid & 0xFF;
        bytes[3] = static_cast<unsigned char>(0x10 | (sent & 0x0F));
        // Stamped as the real-time timestamper does: now, 27 MHz.
        transmit.SendMpegIpPacketTs(Vireo::TsPacket(bytes), XP::Time::GetTicks27M());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    failures += Check(WaitFor([&] { return pcap->GetPendingFrames() == 0; }, 10000), "every frame left");
    // tcpdump writes behind what it has taken in: stop it once the file holds every frame
    // (a 16-byte record header and 1358 bytes each), or after a bound.
    const off_t whole = 24 + static_cast<off_t>(total / 7) * (16 + 14 + 20 + 8 + 7 * 188);
    WaitFor([&] { return ::stat(capture.c_str(), &st) == 0 && st.st_size >= whole; }, 20000);
    ::kill(recorder, SIGINT);
    int status = 0;
    ::waitpid(recorder, &status, 0);
    failures += Check(outputs[eth1.OidStr()]->GetDroppedPackets() == 0, "no frame dropped for lateness");

    const std::string fields = Output(
        "tshark -n -r " + capture +
        " -d udp.port==1234,mp2t -T fields -E separator=/t -E occurrence=a -E aggregator=, "
        "-e eth.dst -e eth.src -e ip.src -e ip.dst -e udp.srcport -e udp.dstport -e udp.length -e mp2t.pid "
        "-e mp2t.cc 2>/dev/null");
    uint64_t frames = 0, packets = 0, breaks = 0, wrong = 0;
    int lastCc = -1;
    std::string firstWrong;
    for (const std::string& line : Split(fields, '\n')) {
      const std::vector<std::string> f = Split(line, '\t');
      ++frames;
      const bool shape = f.size() == 9 && f[0] == "01:00:5e:0b:16:21" && f[1] == "00:00:00:00:00:00" &&
                         f[2] == SimNet::kUnitEth1 && f[3] == "227.11.22.33" && f[4] == "0" && f[5] == "1234" &&
                         f[6] == std::to_string(8 + 7 * 188);
      if (!shape) {
        if (firstWrong.empty()) firstWrong = line;
        ++wrong;
        continue;
      }
      const std::vector<std::string> pids = Split(f[7], ','), ccs = Split(f[8], ',');
      if (pids.size() != 7 || ccs.size() != 7) {
        if (firstWrong.empty()) firstWrong = line;
        ++wrong;
        continue;
      }
      for (size_t i = 0; i < 7; ++i) {
        const int cc = std::atoi(ccs[i].c_str());
        if (std::strtol(pids[i].c_str(), nullptr, 0) != kPid || (lastCc >= 0 && cc != ((lastCc + 1) & 0x0F))) ++breaks;
        lastCc = cc;
        ++packets;
      }
    }
    failures += Check(wrong == 0, std::to_string(wrong) + " frames of another shape, first: " + firstWrong);
    failures += Check(packets == total, "packets captured " + std::to_string(packets) + " of " + std::to_string(total));
    failures += Check(breaks == 0, std::to_string(breaks) + " continuity breaks");
    std::fprintf(stderr, "captured %llu frames, %llu packets\n", static_cast<unsigned long long>(frames),
                 static_cast<unsigned long long>(packets));
    return failures;
  });
  ASSERT_EQ(std::system(("rm -rf " + root).c_str()), 0);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(rc, 0);
}

}  // namespace
