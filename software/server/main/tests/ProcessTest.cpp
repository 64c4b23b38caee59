// kestreld as the run command starts it: kestrel-sim prepares a root, starts the panel
// model, serialmux and kestreld (a sanitizer build in CI), checks the start, and stops
// them with SIGTERM. The server must end with status 0 and no sanitizer report, after
// keeping only the newest core dump.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "SimRoot.h"

using namespace ServerTest;

TEST(ProcessTest, RunCommandStartsCleanAndStopsWithStatusZero) {
  char dir[] = "/tmp/kpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  const std::string dumps = root + "/var/config/media/.coredump/";
  std::filesystem::create_directories(dumps);
  for (const char* name : {"core-a-100.gz", "core-b-300.gz", "core-c-200.gz"}) std::ofstream(dumps + name) << "core";

  const std::string out = root + "/launcher.out";
  const pid_t launcher = Spawn({KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--check"}, root,
                               {}, out);
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(WaitExit(launcher, 240000), 0) << Slurp(out);

  const std::string output = Slurp(out);
  EXPECT_NE(output.find("hardwareName.1 = 0534"), std::string::npos) << output;
  EXPECT_NE(output.find("panel led ERROR off"), std::string::npos) << output;
  // The syslog header's OEM values as the framework serves them, and the unit's syslog socket.
  EXPECT_NE(output.find("oemValue headerModel = Kestrel 52\n"), std::string::npos) << output;
  EXPECT_NE(output.find("oemValue enterpriseNumber = 32473\n"), std::string::npos) << output;
  EXPECT_NE(output.find("syslog (" + root + "/var/log/syslog)"), std::string::npos) << output;
  EXPECT_NE(output.find("kestreld exited with status 0"), std::string::npos) << output;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(output.find(report), std::string::npos) << output;
  const std::string log = Slurp(root + "/var/log/kestreld.log");
  EXPECT_NE(log.find("exiting"), std::string::npos);
  EXPECT_EQ(log.find("exiting"), log.rfind("exiting"));
  EXPECT_LT(log.find("exiting"), log.find("Shutting down the server..."));

  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dumps)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"core-b-300.gz"});
  std::filesystem::remove_all(root);
}
