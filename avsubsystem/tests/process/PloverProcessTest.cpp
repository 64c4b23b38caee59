// plover as the program runs on the SoC, against a scripted controller on its serial line:
// the boot wait and the settle, the announcement (version, then ready once Samba runs), the
// Samba checks and the ready check, and an orderly end on SIGTERM. Each run waits the real
// 8 s settle, so there are few runs and the bounds are generous.
#include <gtest/gtest.h>

#include <atomic>

#include "PloverRig.h"

namespace {

using namespace PloverTest;

TEST(PloverProcess, AnnouncesVersionThenReadyWhenSambaRuns) {
  PloverRig rig;
  std::string why;
  if (!rig.Start(SocFiles(), PLOVER_BINARY, why)) GTEST_SKIP() << why;
  ASSERT_TRUE(Within(30000, [&] { return rig.Ops(3).size() == 1; })) << rig.Log() << rig.Printed();
  const std::vector<Received> ops = rig.Ops();
  ASSERT_EQ(ops.size(), 2u) << rig.Log();
  // The version file's first line, as text at index 0, then ready.
  EXPECT_EQ(ops[0].opId, 2u);
  EXPECT_EQ(ops[0].type, 0);
  EXPECT_EQ(ops[0].Text(), "2.3.4");
  EXPECT_EQ(ops[0].index, std::vector<unsigned char>{0});
  EXPECT_EQ(ops[1].opId, 3u);
  EXPECT_EQ(ops[1].Text(), "hisiav_ready");
  // Nothing is built before the 8 s settle; Samba runs, so ready follows at once.
  EXPECT_GE(Seconds(ops[0].at - rig.Started()), 7.9);
  EXPECT_LT(Seconds(ops[1].at - ops[0].at), 1.0);
  EXPECT_NE(rig.Log().find("The Samba service startup successfully!"), std::string::npos);
  EXPECT_NE(rig.Printed().find("Found debug-log configuration file: " + rig.Soc("/system/vendor/etc/plover-log4cpp.init")),
            std::string::npos)
      << rig.Printed();

  EXPECT_EQ(rig.Stop(), 0) << rig.Printed();
  EXPECT_FALSE(HasSanitizerReport(rig.Printed())) << rig.Printed();
  const std::string log = rig.Log();
  EXPECT_LT(log.find("Starting plover..."), log.find("StartProcess"));
  EXPECT_LT(log.find("StartProcess"), log.find("Block Deamon"));
}

TEST(PloverProcess, WaitsForTheBootAndForSambaAndAnswersTheReadyCheck) {
  SocFiles files;
  files.version.clear();
  files.bootCompleted = "0";
  files.samba = false;
  PloverRig rig;
  std::string why;
  if (!rig.Start(files, PLOVER_BINARY, why)) GTEST_SKIP() << why;

  // "boot not completed" once a second while the property reads "0".
  LogWatch boot(rig, "boot not completed");
  ASSERT_TRUE(boot.WaitFor(3, 10000)) << rig.Log() << rig.Printed();
  for (size_t i = 1; i < boot.Seen().size(); ++i) {
    EXPECT_GT(Seconds(boot.Seen()[i] - boot.Seen()[i - 1]), 0.6);
    EXPECT_LT(Seconds(boot.Seen()[i] - boot.Seen()[i - 1]), 1.8);
  }
  EXPECT_TRUE(rig.Ops().empty());
  rig.SetBootCompleted("1");
  const Clock::time_point booted = Clock::now();

  // Then the settle, and the version: "unknown" without a version file.
  ASSERT_TRUE(Within(20000, [&] { return !rig.Ops(2).empty(); })) << rig.Log();
  const Received version = rig.Ops(2).front();
  EXPECT_EQ(version.Text(), "unknown");
  EXPECT_GE(Seconds(version.at - booted), 7.9);
  EXPECT_LT(Seconds(version.at - booted), 12.0);

  // Samba never runs: checks at about 0, 3 and 9 s after the version, and no ready.
  LogWatch checks(rig, "The Samba service startup failed!");
  ASSERT_TRUE(checks.WaitFor(3, 15000)) << rig.Log();
  const double at[3] = {Seconds(checks.Seen()[0] - version.at), Seconds(checks.Seen()[1] - version.at),
                        Seconds(checks.Seen()[2] - version.at)};
  EXPECT_LT(at[0], 1.0);
  EXPECT_NEAR(at[1], 3.0, 1.0);
  EXPECT_NEAR(at[2], 9.0, 1.0);
  for (int n = 1; n <= 3; ++n)
    EXPECT_NE(rig.Log().find("The #" + std::to_string(n) + " times: Waiting " + std::to_string(3 * n) +
                             " seconds for Samba service startup..."),
              std::string::npos);
  EXPECT_TRUE(rig.Ops(3).empty());

  // The controller's ready check: two operations 7 in one transaction, one answer pair
  // within about a second.
  ASSERT_TRUE(rig.Send(7, {1}));
  ASSERT_TRUE(rig.Send(7, {1}));
  ASSERT_TRUE(rig.EndTransaction());
  const Clock::time_point asked = Clock::now();
  ASSERT_TRUE(Within(3000, [&] { return rig.Ops(3).size() == 1; })) << rig.Log();
  EXPECT_LT(Seconds(rig.Ops(3).front().at - asked), 1.5);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(rig.Ops(2).size(), 2u);
  EXPECT_EQ(rig.Ops(3).size(), 1u);
  EXPECT_EQ(rig.Ops(2).back().Text(), "unknown");

  // SIGTERM while Sets stream in (and the last Samba wait still runs): an orderly end.
  std::atomic<bool> streaming{true};
  std::thread sets([&] {
    for (unsigned n = 0; streaming; ++n) {
      rig.SendU16(248, n & 0xFFFF);
      rig.Send(20, {static_cast<unsigned char>(n % 10)});
      if (n % 16 == 15) rig.EndTransaction();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int status = rig.Stop();
  streaming = false;
  sets.join();
  EXPECT_EQ(status, 0) << rig.Printed();
  EXPECT_FALSE(HasSanitizerReport(rig.Printed())) << rig.Printed();
}

}  // namespace
