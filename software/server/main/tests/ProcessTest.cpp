// kestreld as the run command starts it: kestrel-sim prepares a root, starts the panel
// model, serialmux, the A/V SoC's program and kestreld (a sanitizer build in CI), checks the
// start, and stops them with SIGTERM. The server must end with status 0 and no sanitizer
// report, after keeping only the newest core dump, also when it is stopped while its A/V
// watchdog waits for a silent SoC.
#include <gtest/gtest.h>

#include <chrono>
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
  const pid_t launcher = Spawn({KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--web-port", FreeTcpPort(), "--check"}, root,
                               {}, out);
  ASSERT_GT(launcher, 0);
  EXPECT_EQ(WaitExit(launcher, 240000), 0) << Slurp(out);

  const std::string output = Slurp(out);
  EXPECT_NE(output.find("hardwareName.1 = 0534"), std::string::npos) << output;
  // The run's stream enters through the IP input: the input's alarm, raised until it arrives,
  // is cleared before the check, and the ERROR LED follows; the INPUT LED shows the sync.
  const std::string events = Slurp(root + "/var/config/talon/eventlog.txt");
  EXPECT_NE(events.find("CLEARED\tInput \tTransport Stream Present"), std::string::npos) << events;
  EXPECT_NE(output.find("panel led ERROR off"), std::string::npos) << output;
  EXPECT_NE(output.find("panel led INPUT on"), std::string::npos) << output;
  // The syslog header's OEM values as the framework serves them, and the unit's syslog socket.
  EXPECT_NE(output.find("oemValue headerModel = Kestrel 52\n"), std::string::npos) << output;
  EXPECT_NE(output.find("oemValue enterpriseNumber = 32473\n"), std::string::npos) << output;
  EXPECT_NE(output.find("syslog (" + root + "/var/log/syslog)"), std::string::npos) << output;
  EXPECT_NE(output.find("kestreld exited with status 0"), std::string::npos) << output;
  // The A/V SoC reported ready and was configured.
  EXPECT_NE(output.find("hisisystemReady.0 = 1"), std::string::npos) << output;
  EXPECT_NE(output.find("hisisystemSoftwareVersion.0 = 1.0.0-sim"), std::string::npos) << output;
  // The SoC runs the installed package's version: nothing to upgrade; it answers on the network.
  EXPECT_NE(output.find("hisiUpgradeStatus.0 = 5 (went: 5)"), std::string::npos) << output;
  EXPECT_NE(output.find("hisiNetworkStatus.0 = 1"), std::string::npos) << output;
  // The default stream's status lists, as ffprobe sees the file.
  EXPECT_NE(output.find("the status lists match ffprobe's programs and PIDs"), std::string::npos) << output;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(output.find(report), std::string::npos) << output;
  const std::string log = Slurp(root + "/var/log/kestreld.log");
  EXPECT_LT(log.find("Creating Hisi Av Interface"), log.find("Creating Base Interface"));
  EXPECT_LT(log.find("Creating Base Interface"), log.find("Creating Table Interface"));
  EXPECT_NE(log.find("exiting"), std::string::npos);
  EXPECT_EQ(log.find("exiting"), log.rfind("exiting"));
  EXPECT_LT(log.find("exiting"), log.find("Shutting down the server..."));

  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dumps)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"core-b-300.gz"});
  std::filesystem::remove_all(root);
}

TEST(ProcessTest, AStopDuringTheWatchdogsWaitEndsAtOnceWithStatusZero) {
  char dir[] = "/tmp/kpXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  const std::string out = root + "/launcher.out";
  // The SoC model, whose heartbeat can be switched off, on an older software version: it is
  // upgraded first (the package streamed to its receiver, installed, restarted).
  const pid_t launcher = Spawn({KESTREL_SIM_BINARY, "--root", root, "--build", KESTREL_BUILD_DIR, "--web-port",
                                FreeTcpPort(), "--av-model", "--soc-version", "0.9.0-old"},
                               root, {}, out);
  ASSERT_GT(launcher, 0);
  ASSERT_TRUE(WaitUntil([&] { return Slurp(out).find("the appliance runs") != std::string::npos; }, 240000))
      << Slurp(out);
  EXPECT_NE(Slurp(out).find("hisiUpgradeStatus.0 = 5 (went: 1 2 3 4 5)"), std::string::npos) << Slurp(out);
  EXPECT_NE(Slurp(out).find("hisisystemSoftwareVersion.0 = 1.0.0-sim"), std::string::npos) << Slurp(out);
  // The SoC goes silent: 30 s after its last heartbeat the watchdog gives up on it and waits 80 s.
  const std::string fifo = root + "/soc/var/run/avmodel.fifo";
  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string command = "heartbeat off\n";
  ASSERT_EQ(write(fd, command.data(), command.size()), static_cast<ssize_t>(command.size()));
  close(fd);
  const std::string logFile = root + "/var/log/kestreld.log";
  ASSERT_TRUE(WaitUntil([&] { return Slurp(logFile).find("Waiting 80s for the HisiSS to start...") != std::string::npos; },
                        90000));
  const auto stopAt = std::chrono::steady_clock::now();
  kill(launcher, SIGTERM);
  EXPECT_EQ(WaitExit(launcher, 60000), 0) << Slurp(out);
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(20));
  const std::string output = Slurp(out);
  EXPECT_NE(output.find("kestreld exited with status 0"), std::string::npos) << output;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(output.find(report), std::string::npos) << output;
  EXPECT_EQ(Slurp(logFile).find("Now reset dogCounter"), std::string::npos);
  std::filesystem::remove_all(root);
}
