// The run command's failover demonstration: "kestrel-sim --check --failover-demo" in a fresh
// root (in a network namespace of its own where the host allows one, else on this host's
// loopback with a group and ports of the run's own). The primary enters MPEG over IP, the
// backup ffmpeg's stream the input stage's ASI port; the primary stops for 20 s and comes
// back: exactly one failover and one restore, each on air within the failover budget; and
// once more on the unit's own network (--sim-net), the gap measured at the SoC's group.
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

}  // namespace

TEST(FailoverRunTest, OneFailoverAndOneRestoreWithinTheBudget) {
  for (const char* tool : {"ffmpeg", "ffprobe", "nginx", "spawn-fcgi", "curl"})
    if (Launcher::FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  char tmpl[] = "/tmp/kfoXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, root = dir + "/root", out = dir + "/run.out";
  auto run = [&] {
    const pid_t pid = SysEnv::Testing::SpawnInRoot({KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR,
                                                    "--web-port", std::to_string(SysEnv::Testing::FreeLoopbackPort()), "--failover-demo",
                                                    "--check"},
                                                   root, out, out);
    return SysEnv::Testing::WaitSpawned(pid, 500000);
  };
  int rc = SysEnv::Testing::RunInFreshNetNamespace(run);
  if (rc == SysEnv::Testing::kNetNamespaceRefused) rc = run();
  const std::string output = Slurp(out);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_NE(output.find("failover demo: one failover and one restore"), std::string::npos) << output;
  EXPECT_NE(output.find("kestreld exited with status 0"), std::string::npos) << output;
  for (const char* report : {"Sanitizer", "runtime error"}) EXPECT_EQ(output.find(report), std::string::npos) << output;

  // The stage's journals: the switches, and the first packet of each new side on air after the
  // last of the other: within the interval (1000 ms) plus two status periods (4000 ms) and
  // the slack of a loaded machine.
  const auto onAir = OnAir(root + "/sim/input/onair.journal");
  ASSERT_EQ(onAir.size(), 2u) << Slurp(root + "/sim/input/onair.journal");  // nothing switched at start-up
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
  char tmpl[] = "/tmp/kfnXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl, root = dir + "/root", out = dir + "/run.out";
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    const pid_t pid = SysEnv::Testing::SpawnInRoot({KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR,
                                                    "--sim-net", "--failover-demo", "--check"},
                                                   root, out, out);
    return SysEnv::Testing::WaitSpawned(pid, 500000);
  });
  const std::string output = Slurp(out);
  std::error_code ec;
  if (rc == SysEnv::Testing::kNetNamespaceRefused || output.find("sim/net refused") != std::string::npos) {
    std::filesystem::remove_all(dir, ec);
    GTEST_SKIP() << "the simulated network is refused here";
  }
  EXPECT_EQ(rc, 0) << output;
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
  std::filesystem::remove_all(dir, ec);
}
