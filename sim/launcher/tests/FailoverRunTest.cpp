// The run command's failover demonstration: "kestrel-sim --check --failover-demo" in a fresh
// root (in a network namespace of its own where the host allows one, else on this host's
// loopback with a group and ports of the run's own). The primary enters MPEG over IP, the
// backup ffmpeg's stream the input stage's ASI port; the primary stops for 20 s and comes
// back: exactly one failover and one restore, each on air within the failover budget. On
// the same root the SRT run, the default run and --streams follow, each passing its check
// after what the demonstration saved. And once more on the unit's own network (--sim-net),
// the gap measured at the SoC's group.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "WebApi.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "tests/SimNetRun.h"

namespace {

using SysEnv::Testing::Slurp;

// The on-air journal's lines: side and gap in ms.
std::vector<std::pair<std::string, long>> OnAir(const std::string& path) {
  std::istringstream in(Slurp(path));
  std::vector<std::pair<std::string, long>> out;
  std::string at, word, side, gap;
  long ms = 0;
  while (in >> at >> word >> side >> gap >> ms) out.push_back({side, ms});
  return out;
}

// What the programs and libraries print for a log, never for the run's console.
const char* const kChatter[] = {"SetSsOpData", "Failed to open port for transmitting", "Purge srt packet",
                                "Read 0 byte", "srt_accept", "SRT_ERROR"};

}  // namespace

// Then, on the same root, the other run modes one after the other: each passes its check
// whatever the run before it saved (backup, triggers, interval, the primary, eth0's address).
TEST(FailoverRunTest, OneFailoverAndOneRestoreWithinTheBudgetThenEveryRunModeOnTheSameRoot) {
  for (const char* tool : {"ffmpeg", "ffprobe", "nginx", "spawn-fcgi", "curl"})
    if (Launcher::FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  char tmpl[] = "/tmp/kfoXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, root = dir + "/root", out = dir + "/run.out";
  // The later modes, run in the same namespace as the demonstration (the SRT run needs a
  // loopback of its own); each leaves its output and exit status in files.
  std::vector<std::vector<std::string>> modes;
  if (!Launcher::FindProgram("srt-live-transmit").empty()) modes.push_back({"--srt"});
  modes.push_back({"--hls"});
  modes.push_back({});
  modes.push_back({"--streams"});
  auto later = [&](size_t i) { return dir + "/later" + std::to_string(i); };
  auto runMode = [&](const std::vector<std::string>& mode, const std::string& output) {
    std::vector<std::string> args = {KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--web-port",
                                     std::to_string(SysEnv::Testing::FreeLoopbackPort())};
    args.insert(args.end(), mode.begin(), mode.end());
    args.push_back("--check");
    return SysEnv::Testing::WaitSpawned(SysEnv::Testing::SpawnInRoot(args, root, output, output), 500000);
  };
  // The demonstration's on-air journal, kept before a later run starts its own.
  const std::string journal = dir + "/demo-onair.journal";
  auto demo = [&] {
    const int status = runMode({"--failover-demo"}, out);
    std::error_code ec;
    std::filesystem::copy_file(root + "/sim/input/onair.journal", journal, ec);
    return status;
  };
  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    const int demoStatus = demo();
    for (size_t i = 0; demoStatus == 0 && i < modes.size(); ++i) {
      const int status = runMode(modes[i], later(i) + ".out");
      std::ofstream(later(i) + ".rc") << status;
    }
    return demoStatus;
  });
  const bool inNamespace = rc != SysEnv::Testing::kNetNamespaceRefused;
  if (!inNamespace) rc = demo();
  const std::string output = Slurp(out);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("failover demo: one failover and one restore"), std::string::npos) << output;
  EXPECT_NE(output.find("kestreld exited with status 0"), std::string::npos) << output;
  for (const char* report : {"Sanitizer", "runtime error"}) EXPECT_EQ(output.find(report), std::string::npos) << output;
  for (const char* chatter : kChatter) EXPECT_EQ(output.find(chatter), std::string::npos) << output;
  for (size_t i = 0; inNamespace && rc == 0 && i < modes.size(); ++i) {
    const std::string name = modes[i].empty() ? "the default run" : modes[i][0];
    const std::string text = Slurp(later(i) + ".out");
    EXPECT_EQ(Slurp(later(i) + ".rc"), "0") << name << " after the demonstration:\n" << text;
    EXPECT_NE(text.find("kestreld exited with status 0"), std::string::npos) << name << ":\n" << text;
    for (const char* report : {"Sanitizer", "runtime error"})
      EXPECT_EQ(text.find(report), std::string::npos) << name << ":\n" << text;
    for (const char* chatter : kChatter) EXPECT_EQ(text.find(chatter), std::string::npos) << name << ":\n" << text;
  }

  // The stage's journals: the switches, and the first packet of each new side on air after the
  // last of the other: within the interval (1000 ms) plus two status periods (4000 ms) and
  // the slack of a loaded machine.
  const auto onAir = OnAir(journal);
  ASSERT_EQ(onAir.size(), 2u) << Slurp(journal);  // nothing switched at start-up
  EXPECT_EQ(onAir[0].first, "backup");
  EXPECT_LE(onAir[0].second, 1000 + 4000 + 4000);
  EXPECT_EQ(onAir[1].first, "primary");
  EXPECT_LE(onAir[1].second, 1000 + 4000 + 4000);
  // The panel's input LED followed: off while the primary was lost, on again on the backup.
  EXPECT_NE(output.find("side 2 (backup), on air .1, .2 bitrate 0 sync 2, inputNotPresentCond 1, panel INPUT on"),
            std::string::npos)
      << output;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// The same demonstration on the unit's own network (--sim-net): the primary enters eth0 from
// its wire, the internal feed crosses eth1's wire to the FPGA model and reaches the SoC's
// group in the SoC's namespace; the gap measured there at each switch stays within the same
// budget, and the run's stop in the middle of the stream leaves kestreld clean under the
// sanitizers.
TEST(FailoverRunTest, OnTheUnitsNetworkTheGapAtTheSocsGroupIsWithinTheBudget) {
  for (const char* tool : {"ffmpeg", "ffprobe", "nginx", "spawn-fcgi", "curl", "ip", "nsenter"})
    if (Launcher::FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  const SimNetRun run = RunOnSimNet("kfn", {"--failover-demo", "--check"}, 500000);
  if (run.refused) GTEST_SKIP() << "the simulated network is refused here";
  const std::string& output = run.output;
  EXPECT_EQ(run.status, 0) << output;
  EXPECT_NE(output.find("on eth0 from its wire (sim/net)"), std::string::npos) << output;
  EXPECT_NE(output.find("failover demo: one failover and one restore"), std::string::npos) << output;
  EXPECT_NE(output.find("kestreld exited with status 0"), std::string::npos) << output;
  for (const char* report : {"Sanitizer", "runtime error"}) EXPECT_EQ(output.find(report), std::string::npos) << output;
  // "at the SoC's group 227.11.22.33:1234 on 192.168.37.98: a gap of N ms", one per switch.
  std::vector<long> gaps;
  const std::string mark = "at the SoC's group 227.11.22.33:1234 on 192.168.37.98: a gap of ";
  for (size_t at = output.find(mark); at != std::string::npos; at = output.find(mark, at + 1))
    gaps.push_back(std::strtol(output.c_str() + at + mark.size(), nullptr, 10));
  ASSERT_EQ(gaps.size(), 2u) << output;
  for (long gap : gaps) {
    EXPECT_GT(gap, 0);
    EXPECT_LE(gap, 1000 + 4000 + 4000) << output;
  }
}
