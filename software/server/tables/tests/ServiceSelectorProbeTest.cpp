// The program-change probe and the selector's threads: each mode's re-selection from the
// status lists as the parser rewrites them, the mended cases (a lock written before its
// service appears, programs 1 and 10, the network entry), selections on three threads at
// once, and destruction while the probe and the bitrate thread run.
#include <atomic>
#include <random>

#include "SelectorFixture.h"
#include "sysenv/testing/LogCapture.h"

using namespace SelectorTest;

namespace {

const char* const kCategory = "kestrel.input.ts.serviceselector.1";
const char* const kChanged = "The input source has changed, so need to update service automatically!";
const char* const kGone = "SelectedServiceIndex is -1";

class ProbeTest : public SelectorFixture {
 protected:
  // A period of the probe: the items it sent.
  std::vector<std::string> Probe() {
    S().AutoProbeProgramChange();
    return Items();
  }
  void Mode(const char* mode) { Store("serviceselectionMode", COid(1), mode); }
  void LockNumber(const char* number) {
    Store("servicelockLockMode", COid(1), "2");
    Store("servicelockServiceNum", COid(1), number);
  }
};

const std::vector<std::string> kTwo = {"247=Two", "248=2", "243=512", "244=512", "241=1", "245=513", "242=1"};
const std::vector<std::string> kNone = {"244=0", "241=0", "245=0", "242=0", "247=N/A", "248=0"};

class LockBeforeServiceTest : public ProbeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LockBeforeServiceTest, IsTakenUpInThePeriodTheServiceAppears) {
  const bool byName = GetParam();
  MakeSelector();
  LogCapture log(kCategory);
  Mode("1");
  if (byName) {
    Store("servicelockLockMode", COid(1), "1");
    Store("servicelockServiceName", COid(1), "Two");
    S().UpdateServiceName("Two");
  } else {
    LockNumber("2");
    S().UpdateServiceNum(2);
  }
  EXPECT_EQ(Items(), kNone);
  EXPECT_TRUE(Probe().empty()) << "still nothing to select";
  FeedTables(ThreePrograms());
  Items();
  EXPECT_EQ(Probe(), kTwo);
  EXPECT_EQ(log.Count(kChanged), 1u);
  EXPECT_TRUE(Probe().empty()) << "selected once, then stable";
}

INSTANTIATE_TEST_SUITE_P(ByNumberAndByName, LockBeforeServiceTest, ::testing::Bool());

TEST_F(ProbeTest, ProgramOneWithoutAudioIsNotConfusedWithProgramTen) {
  MakeSelector();
  FeedTables({{1, 0x1000, 0x100, {{0x1B, 0x100, {}}}, "One"},
              {10, 0x1001, 0xA00, {{0x02, 0xA00, {}}, {0x0F, 0xA01, {}}}, "Ten"}});
  Mode("1");
  LockNumber("1");
  S().UpdateServiceNum(1);
  EXPECT_EQ(Items(), (std::vector<std::string>{"247=One", "248=1", "243=256", "244=256", "241=2", "245=0", "242=0"}));
  for (int period = 0; period < 3; ++period) EXPECT_TRUE(Probe().empty()) << "period " << period;
  // Auto seek over the same lists is as stable.
  Mode("3");
  S().UpdateServiceAutoSeek();
  Items();
  EXPECT_EQ(Var("serviceselectionServiceNum"), "1");
  EXPECT_TRUE(Probe().empty());
}

TEST_F(ProbeTest, EachModeReselectsWhenTheListsNoLongerAgree) {
  MakeSelector();
  LogCapture log(kCategory);
  std::vector<Program> programs = ThreePrograms();
  FeedTables(programs, 1, /*networkEntry*/ true);

  // Mode 1: a new video PID of the locked service is published within one period.
  Mode("1");
  LockNumber("2");
  S().UpdateServiceNum(2);
  Items();
  EXPECT_TRUE(Probe().empty());
  programs[1].streams[0].pid = 0x210;
  programs[1].pcrPid = 0x210;
  FeedTables(programs, 2, true);
  Items();
  EXPECT_EQ(Probe(), (std::vector<std::string>{"247=Two", "248=2", "243=528", "244=528", "241=1", "245=513", "242=1"}));
  EXPECT_EQ(log.Count(kChanged), 1u);

  // The locked service leaves the tables: the selection stays, the warning comes every period.
  FeedTables({programs[0], programs[2]}, 3, true);
  Items();
  EXPECT_TRUE(Probe().empty());
  EXPECT_TRUE(Probe().empty());
  EXPECT_EQ(log.Count(kGone), 2u);
  EXPECT_EQ(Var("serviceselectionVideo"), "528");

  // It comes back with other PIDs: selected again from the lock setting.
  programs[1].streams[1].pid = 0x211;
  FeedTables(programs, 4, true);
  Items();
  EXPECT_EQ(Probe(), (std::vector<std::string>{"247=Two", "248=2", "243=528", "244=528", "241=1", "245=529", "242=1"}));

  // Mode 2 with automatic types: a new stream type of the locked PID; fixed types: never.
  Mode("2");
  Store("pidlockPcrPid", COid(1), "768");
  Store("pidlockVideoPid", COid(1), "768");
  Store("pidlockVideoType", COid(1), "0");
  Store("audiopidlockPid", COid(1, 1), "769");
  Store("audiopidlockType", COid(1, 1), "0");
  S().UpdateServicePidLock();
  Items();
  EXPECT_TRUE(Probe().empty());
  programs[2].streams[0].type = 0x1B;
  FeedTables(programs, 5, true);
  Items();
  EXPECT_EQ(Probe(), (std::vector<std::string>{"245=769", "242=3", "244=768", "241=2", "243=768", "247=Three", "248=3"}));
  Store("pidlockVideoType", COid(1), "1");
  Store("audiopidlockType", COid(1, 1), "3");
  S().UpdateServicePidLock();
  Items();
  programs[2].streams[0].type = 0x24;
  FeedTables(programs, 6, true);
  Items();
  EXPECT_TRUE(Probe().empty()) << "fixed lock types never re-select";

  // Modes without meaning change nothing, every period.
  for (const char* mode : {"0", "4"}) {
    Mode(mode);
    const size_t before = log.Count("This is not a valid service mode!");
    EXPECT_TRUE(Probe().empty());
    EXPECT_EQ(log.Count("This is not a valid service mode!"), before + 1);
  }
}

TEST_F(ProbeTest, ANameThatArrivesLaterIsPublishedWithinOnePeriod) {
  MakeSelector();
  std::vector<Program> programs = ThreePrograms();
  for (Program& p : programs) p.name.clear();  // no SDT yet
  FeedTables(programs);
  Mode("3");
  S().UpdateServiceAutoSeek();
  EXPECT_EQ(Items(), (std::vector<std::string>{"247=", "248=1", "243=256", "244=256", "241=2", "245=257", "242=6"}));
  EXPECT_TRUE(Probe().empty());
  Feed(VireoTest::Packets(17, {VireoTest::SdtSection(0x51, 1, {{1, 1, {}, {'O', 'n', 'e'}}})}));
  EXPECT_EQ(Var("siserviceName", COid(1, 1)), "One");
  EXPECT_EQ(Probe(), (std::vector<std::string>{"247=One", "248=1", "243=256", "244=256", "241=2", "245=257", "242=6"}));
}

TEST_F(ProbeTest, AutoSeekWithoutServicesRepeatsEveryPeriod) {
  MakeSelector();
  Mode("3");
  S().UpdateServiceAutoSeek();
  EXPECT_EQ(Items(), kNone);
  EXPECT_EQ(Probe(), kNone);
  EXPECT_EQ(Probe(), kNone);
  // Only the network entry in the PAT: still nothing to decode, and no program 0 taken.
  Feed(VireoTest::Packets(0, {VireoTest::PatSection(0x51, 1, {{0, 0x10}})}));
  EXPECT_EQ(Probe(), kNone);
}

// The change handler's selection, the probe and the parser's table changes on three threads:
// every selection's items come as one whole block.
TEST_F(ProbeTest, SelectionsOnThreeThreadsNeverInterleave) {
  MakeSelector();
  std::vector<Program> programs = ThreePrograms();
  FeedTables(programs);
  Mode("1");
  LockNumber("2");
  Items();
  const std::vector<std::string> one = {"247=One", "248=1", "243=256", "244=256", "241=2", "245=257", "242=6"};
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    uint8_t version = 2;
    while (!stop) {
      // Program 3 only: the selected programs' rows stay as they are.
      programs[2].streams[1].type = (version & 1) ? 0x81 : 0x03;
      Feed(VireoTest::Packets(programs[2].pmtPid,
                              {VireoTest::PmtSection(3, version & 0x1F, 0x300, programs[2].streams)},
                              static_cast<uint8_t>(version)));
      ++version;
    }
  });
  std::thread prober([&] {
    while (!stop) S().AutoProbeProgramChange();
  });
  for (int i = 0; i < 40; ++i) Change("servicelockServiceNum", COid(1), i % 2 ? "2" : "1");
  stop = true;
  feeder.join();
  prober.join();
  const std::vector<std::string> items = Items();
  ASSERT_EQ(items.size() % 7, 0u);
  for (size_t i = 0; i < items.size(); i += 7) {
    const std::vector<std::string> block(items.begin() + i, items.begin() + i + 7);
    EXPECT_TRUE(block == one || block == kTwo) << "block at " << i << " starts " << block[0] << ", ends " << block[6];
  }
}

// The probe on a running schedule while the selector goes: the destructor waits for a probe
// under way, and the bitrate thread's wait is cut short.
TEST_F(ProbeTest, DestroyingWhileTheScheduleRunsProbesIsClean) {
  std::atomic<bool> stop{false};
  std::thread scheduleThread([&] {
    while (!stop) m_schedule.ProcessSchedule();
  });
  XP::CSchedule::CEvent tick =
      m_schedule.AddEvent(XP::CFunctor<void()>([](const void*) {}, static_cast<const void*>(nullptr)), 1, true);
  std::mt19937 random(5);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    m_selector.reset();
    ServiceSelector::Seams_t seams = Seams();
    seams.probePeriodMs = 1;
    // Each table selection takes a while, so a probe is often under way at the end.
    seams.fpgaPause = [](unsigned) { std::this_thread::sleep_for(std::chrono::microseconds(300)); };
    m_selector.reset(new ServiceSelector(COid(1), Engine(), m_schedule, 2, m_mem,
                                         XP::CSharedPtr<HisiAvInterface>(m_iface.get(), false), seams));
    Mode(round % 2 ? "3" : "1");
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
    m_selector.reset();
  }
  tick.Cancel();
  stop = true;
  scheduleThread.join();
}

}  // namespace
