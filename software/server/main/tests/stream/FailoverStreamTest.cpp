// Failover and restore with real streams (FailoverRig.h): ffmpeg into the MPEG-over-IP
// receiver as the primary and into the input stage's ASI port as the backup, the stage's
// on-air output watched packet by packet. Skipped when ffmpeg is missing.
#include <gtest/gtest.h>

#include "FailoverRig.h"
#include "MpegIpTransmit.h"
#include "OutputInterface.h"

using namespace FailoverTest;

namespace {

// Interval, and the budget of a switch's gap on air: the input selection's status period
// (2000 ms), in which a stopped input is seen once its bitrate window (2000 ms) reads 0, then
// the interval; plus 5500 ms for a loaded two-core machine under the sanitizers (late
// schedule runs, ffmpeg's start). Measured on an idle machine: about 2.5 s.
constexpr long kIntervalMs = 500;
constexpr long kStatusPeriodMs = 2000, kBitrateWindowMs = 2000, kLoadMarginMs = 5500;
constexpr long kGapBoundMs = kStatusPeriodMs + kBitrateWindowMs + kIntervalMs + kLoadMarginMs;
// A rise that comes before the side's conditions are registered again is taken up by the
// check at the re-arm (5000 ms after the last switch, late on a loaded schedule).
constexpr int kRearmBoundMs = 40000;

class FailoverStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!HaveFfmpeg()) return;
    char dir[] = "/tmp/kfsXXXXXX";
    if (!mkdtemp(dir)) return;
    s_Streams = dir;
    if (!MakeStream(s_Streams + "/primary.ts", false) || !MakeStream(s_Streams + "/backup.ts", true)) s_Streams.clear();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    if (!s_Streams.empty()) std::filesystem::remove_all(s_Streams, ec);
  }
  void SetUp() override {
    if (s_Streams.empty()) GTEST_SKIP() << "ffmpeg cannot make the test streams";
    m_Rig.reset(new FailoverRig(s_Streams));
    const std::string error = m_Rig->Start(kIntervalMs);
    ASSERT_EQ(error, "");
  }
  void TearDown() override {
    if (!m_Rig) return;
    m_Rig->Stop();
    EXPECT_EQ(m_Rig->PanelStatus(), 0);
    m_Rig.reset();
  }
  void ExpectCleanSwitch(int to, uint64_t first) {
    size_t late = 0, repeats = 0;
    m_Rig->CountFaults(to, first, late, repeats);
    EXPECT_EQ(late, 0u) << "packets of the other side after the switch";
    EXPECT_EQ(repeats, 0u) << "packets on air twice";
  }
  size_t Pulses() { return m_Rig->Switches().size(); }

  static std::string s_Streams;
  std::unique_ptr<FailoverRig> m_Rig;
};

std::string FailoverStreamTest::s_Streams;

}  // namespace

TEST_F(FailoverStreamTest, APrimaryKilledFailsOverOnceAndIsRestoredOnceWhenItReturns) {
  FailoverRig& rig = *m_Rig;
  rig.StopPrimary();
  const uint64_t lastPrimary = rig.Last(0);
  const uint64_t firstBackup = rig.WaitOnAir(1, lastPrimary, 30000);
  ASSERT_NE(firstBackup, 0u) << "no failover";
  EXPECT_LE(static_cast<long>(firstBackup - lastPrimary), kGapBoundMs);
  EXPECT_EQ(rig.Switches(), std::vector<std::string>{"primary -> backup"});
  ExpectCleanSwitch(1, firstBackup);

  // Dead for 20 s: the backup stays on air, nothing switches again.
  std::this_thread::sleep_for(std::chrono::seconds(20));
  EXPECT_EQ(Pulses(), 1u);
  EXPECT_EQ(rig.Get("inputInputActive"), "2");
  EXPECT_EQ(rig.Get("inputActiveSrc"), "1");
  EXPECT_EQ(rig.Get("inputActiveInputSync"), "1");  // the ASI port's own measurement

  const uint64_t lastBackup = rig.Last(1);
  ASSERT_TRUE(rig.StartPrimary());
  const uint64_t firstPrimary = rig.WaitOnAir(0, lastBackup, 30000);
  ASSERT_NE(firstPrimary, 0u) << "no restore";
  EXPECT_LE(static_cast<long>(firstPrimary - lastBackup), kGapBoundMs);
  EXPECT_EQ(rig.Switches(), (std::vector<std::string>{"primary -> backup", "backup -> primary"}));
  ExpectCleanSwitch(0, firstPrimary);
}

TEST_F(FailoverStreamTest, BackupLossRestoresAndADecodeFailureAndTheManualSwitchEachPulseOnce) {
  FailoverRig& rig = *m_Rig;
  // Restore 3: back to the primary when the backup on air is lost, not when the primary returns.
  rig.SetTriggers(2, 3);
  rig.StopPrimary();
  ASSERT_NE(rig.WaitOnAir(1, rig.Last(0), 30000), 0u) << "no failover";
  ASSERT_TRUE(rig.StartPrimary());
  std::this_thread::sleep_for(std::chrono::seconds(12));  // past the re-arm
  EXPECT_EQ(Pulses(), 1u) << "restore 3 waits for the backup's loss";
  rig.StopBackup();
  const uint64_t lastBackup = rig.Last(1);
  const uint64_t firstPrimary = rig.WaitOnAir(0, lastBackup, 30000);
  ASSERT_NE(firstPrimary, 0u) << "no restore on the backup's loss";
  EXPECT_LE(static_cast<long>(firstPrimary - lastBackup), kGapBoundMs);
  EXPECT_EQ(Pulses(), 2u);
  ASSERT_TRUE(rig.StartBackup());

  // Trigger 3: a decode failure fails over once, whether it rises while the conditions are
  // registered or before the re-arm (internal writes: clients may not pick 3).
  rig.SetTriggers(3, 4);
  rig.Set("xcodemanagerVideoSourceErrCond", "2");
  ASSERT_TRUE(WaitUntil([&] { return Pulses() == 3; }, kRearmBoundMs)) << "no failover on a decode failure";
  rig.Set("xcodemanagerVideoSourceErrCond", "1");
  EXPECT_EQ(rig.Switches().back(), "primary -> backup");

  // A manual switchover with the triggers at "Manual Only": one pulse, at once.
  rig.SetTriggers(1, 1);
  const uint64_t asked = NowMs();
  ASSERT_TRUE(rig.Write("inputManualSwitchover", "1"));
  ASSERT_TRUE(WaitUntil([&] { return Pulses() == 4; }, 15000));
  EXPECT_EQ(rig.Switches().back(), "backup -> primary");
  EXPECT_NE(rig.WaitOnAir(0, asked, 10000), 0u);
  std::this_thread::sleep_for(std::chrono::seconds(8));  // "Manual Only": nothing after the re-arm
  EXPECT_EQ(Pulses(), 4u);
}

// The primary's packets reach the internal transmitter through the timestamper; the server
// stops while they flow (the sanitizers watch the order in which its parts go).
TEST_F(FailoverStreamTest, TheServerStopsCleanlyWhileTheInternalFeedFlows) {
  ASSERT_TRUE(m_Rig->Server().GetOutputInterface().GetRawPtr());
  MpegIpTransmit& transmit = m_Rig->Server().GetOutputInterface()->GetMpegIpTransmit();
  const uint64_t before = transmit.GetEncapsulator().GetFrameCount();
  ASSERT_TRUE(WaitUntil([&] { return transmit.GetEncapsulator().GetFrameCount() > before + 100; }));
  m_Rig->StopServer();
}
