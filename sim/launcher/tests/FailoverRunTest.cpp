// The run command's failover demonstration: "kestrel-sim --check --failover-demo" in a fresh
// root (in a network namespace of its own where the host allows one, else on this host's
// loopback with a group and ports of the run's own). The primary enters MPEG over IP, the
// backup ffmpeg's stream the input stage's ASI port; the primary stops for 20 s and comes
// back: exactly one failover and one restore, each on air within the failover budget.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
