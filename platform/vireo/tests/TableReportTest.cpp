// What the table accesses report and when: changes once, repetitions never, timeouts once,
// departed programs before their PAT, Stop/Start, and delivery across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "CSchedule.h"
#include "TsTestUtil.h"
#include "vireo/Pat.h"
#include "vireo/Pmt.h"
#include "vireo/TsContainer.h"

namespace {

using namespace VireoTest;
using Psi = Vireo::PsiAccess;
typedef std::vector<std::string> Lines;

class TableReportTest : public testing::Test {
 protected:
  TableReportTest() : container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true) {
    container.SetClock(clock.Functor());
    recorder.SubscribeAll(container);
  }
  void FeedPat(uint8_t version, const std::vector<std::pair<uint16_t, uint16_t>>& programs) {
    Feed(container, Packets(0, {PatSection(1, version, programs)}, patCounter++));
  }
  void FeedPmt(uint16_t program, uint16_t pid, uint8_t version, uint16_t esPid = 0x500) {
    Feed(container, Packets(pid, {PmtSection(program, version, esPid, {{0x1B, esPid, {}}})}, pmtCounter[pid]++));
  }

  XP::CSchedule schedule;
  FakeClock clock;
  Vireo::TsContainer container;
  Recorder recorder;
  uint8_t patCounter = 0;
  std::map<uint16_t, uint8_t> pmtCounter;
};

TEST_F(TableReportTest, EachChangeOnceAndRepetitionsNever) {
  for (int i = 0; i < 3; ++i) {
    FeedPat(0, {{1, 0x100}});
    FeedPmt(1, 0x100, 0);
  }
  EXPECT_EQ(recorder.Take(), (Lines{"PAT new v0", "PMT new 1 v0"}));
  FeedPmt(1, 0x100, 1);              // new version
  FeedPmt(1, 0x100, 1, 0x501);       // same version, other content (as two files of ffmpeg)
  FeedPmt(1, 0x100, 1, 0x501);
  EXPECT_EQ(recorder.Take(), (Lines{"PMT new 1 v1", "PMT new 1 v1"}));
  EXPECT_EQ(Vireo::Pmt(recorder.LastList()).GetStreamPid(0), 0x501);
  // A CAT, with the PAT and PMT repeating around it.
  Feed(container, Packets(1, {CatSection(2, {0x09, 0x04, 0x01, 0x00, 0xE1, 0x23})}));
  FeedPat(0, {{1, 0x100}});
  EXPECT_EQ(recorder.Take(), Lines{"CAT new v2"});
}

TEST_F(TableReportTest, TimeoutClearsOnceAndTheNextArrivalIsNewAgain) {
  container.GetPsiAccess().SetTimeout(Psi::PSI_TABLE_CAT, 20);
  Feed(container, Packets(1, {CatSection(0, {})}));
  clock.now += 15;
  Feed(container, Packets(1, {CatSection(0, {})}, 1));  // arrives again in time
  clock.now += 10;
  RunSchedule(schedule, 25);
  EXPECT_EQ(recorder.Take(), Lines{"CAT new v0"});
  clock.now += 10;  // 20 ms since the last arrival
  RunSchedule(schedule, 25);
  EXPECT_EQ(recorder.Take(), Lines{"CAT cleared v0"});
  clock.now += 100;
  RunSchedule(schedule, 25);
  EXPECT_TRUE(recorder.Take().empty());
  Feed(container, Packets(1, {CatSection(0, {})}, 2));
  EXPECT_EQ(recorder.Take(), Lines{"CAT new v0"});
}

TEST_F(TableReportTest, DepartedProgramsPmtsAreClearedBeforeThePat) {
  container.GetPsiAccess().SetTimeout(Psi::PSI_TABLE_PAT, 20);
  FeedPat(0, {{1, 0x100}, {2, 0x200}, {3, 0x300}});
  FeedPmt(1, 0x100, 0);
  FeedPmt(2, 0x200, 0);
  recorder.Take();
  // Program 2 leaves, program 3 (never reported) too; program 1 moves to another PID.
  FeedPat(1, {{1, 0x110}});
  EXPECT_EQ(recorder.Take(), (Lines{"PMT cleared 2 v0", "PAT new v1"}));
  FeedPmt(1, 0x110, 0);  // the same PMT on its new PID is new: what follows its PID must move
  FeedPmt(1, 0x110, 0);
  FeedPmt(1, 0x100, 1);  // the old PID is no table PID any more
  EXPECT_EQ(recorder.Take(), Lines{"PMT new 1 v0"});
  clock.now += 20;
  RunSchedule(schedule, 25);
  EXPECT_EQ(recorder.Take(), (Lines{"PMT cleared 1 v0", "PAT cleared v1"}));
  FeedPmt(1, 0x110, 0);  // no PAT: no PMT PIDs
  EXPECT_TRUE(recorder.Take().empty());
  FeedPat(1, {{1, 0x110}});
  FeedPmt(1, 0x110, 0);
  EXPECT_EQ(recorder.Take(), (Lines{"PAT new v1", "PMT new 1 v0"}));
}

TEST_F(TableReportTest, PmtTimeoutClearsOneProgram) {
  container.GetPsiAccess().SetTimeout(Psi::PSI_TABLE_PMT, 20);
  FeedPat(0, {{1, 0x100}, {2, 0x200}});
  FeedPmt(1, 0x100, 0);
  FeedPmt(2, 0x200, 0);
  recorder.Take();
  clock.now += 15;
  FeedPmt(2, 0x200, 0);
  clock.now += 5;
  RunSchedule(schedule, 25);
  EXPECT_EQ(recorder.Take(), Lines{"PMT cleared 1 v0"});
}

TEST_F(TableReportTest, StopForgetsAndStartTakesTablesAgain) {
  container.GetPsiAccess().SetTimeout(Psi::PSI_TABLE_PAT, 20);
  FeedPat(0, {{1, 0x100}});
  FeedPmt(1, 0x100, 0);
  recorder.Take();
  container.GetPsiAccess().Stop();
  FeedPat(1, {{1, 0x100}});
  clock.now += 100;
  RunSchedule(schedule, 25);
  EXPECT_TRUE(recorder.Take().empty());
  container.GetPsiAccess().Start();
  FeedPat(0, {{1, 0x100}});
  FeedPmt(1, 0x100, 0);
  EXPECT_EQ(recorder.Take(), (Lines{"PAT new v0", "PMT new 1 v0"}));
}

// Subscribes the PMT of every program of each new PAT from inside the PAT report, under the
// program's own key and under 0 as well.
struct PatFollower {
  Vireo::PsiAccess* psi;
  Recorder* recorder;
  void OnPat(const Vireo::SectionList& list) {
    Vireo::Pat pat(list);
    for (unsigned int i = 0; i < pat.GetProgramCount(); ++i)
      psi->Subscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_NEW, Bound(*recorder, &Recorder::OnNewPmt),
                     pat.GetProgramNumberFromIndex(i));
    psi->Subscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_NEW, Bound(*recorder, &Recorder::OnNewPmt), 0);
  }
};

TEST(TableReportSubscriptionTest, SubscribingInsideAReportAndOneCallPerReceiver) {
  XP::CSchedule schedule;
  Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, false, false);
  Recorder recorder;
  PatFollower follower{&container.GetPsiAccess(), &recorder};
  container.GetPsiAccess().Subscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_NEW,
                                     XP::INTERNAL::GetFunctorFactory(&PatFollower::OnPat)
                                         .Bind<&PatFollower::OnPat>(&follower));
  // PAT and PMTs in one run of packets: the PMT reports reach the receivers the PAT report
  // subscribed, once each although subscribed under the program and under 0.
  std::vector<Vireo::TsPacket> packets = Packets(0, {PatSection(1, 0, {{1, 0x100}, {2, 0x200}})});
  for (const Vireo::TsPacket& p : Packets(0x100, {PmtSection(1, 0, 0x101, {})}))
    packets.push_back(p);
  for (const Vireo::TsPacket& p : Packets(0x200, {PmtSection(2, 0, 0x201, {})}))
    packets.push_back(p);
  Feed(container, packets);
  EXPECT_EQ(recorder.Take(), (Lines{"PMT new 1 v0", "PMT new 2 v0"}));
  // Unsubscribing one of the two keys leaves the other.
  container.GetPsiAccess().Unsubscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_NEW, Bound(recorder, &Recorder::OnNewPmt), 0);
  Feed(container, Packets(0x100, {PmtSection(1, 1, 0x101, {})}, 1));
  Feed(container, Packets(0x200, {PmtSection(2, 1, 0x201, {})}, 1));
  EXPECT_EQ(recorder.Take(), (Lines{"PMT new 1 v1", "PMT new 2 v1"}));
}

// A receiver of cleared PMTs that takes the lock the feeding thread holds while it feeds.
struct LockingReceiver {
  std::mutex* feedLock;
  Recorder* recorder;
  std::atomic<bool> entered{false};
  void OnClearedPmt(const Vireo::SectionList& list) {
    entered = true;
    std::lock_guard<std::mutex> lock(*feedLock);
    recorder->OnClearedPmt(list);
  }
};

TEST(TableReportThreadTest, FeedingUnderALockThatAReceiverOnTheScheduleWaitsFor) {
  XP::CSchedule schedule;
  FakeClock clock;
  Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, false, false);
  container.SetClock(clock.Functor());
  std::mutex feedLock;
  Recorder recorder;
  LockingReceiver receiver{&feedLock, &recorder};
  Vireo::PsiAccess& psi = container.GetPsiAccess();
  psi.Subscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_NEW, Bound(recorder, &Recorder::OnNewPat));
  psi.Subscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_NEW, Bound(recorder, &Recorder::OnNewPmt));
  psi.Subscribe(Psi::PSI_TABLE_PMT, Psi::PSI_CHANGE_CLEARED,
                XP::INTERNAL::GetFunctorFactory(&LockingReceiver::OnClearedPmt)
                    .Bind<&LockingReceiver::OnClearedPmt>(&receiver));
  psi.SetTimeout(Psi::PSI_TABLE_PMT, 10);
  Feed(container, Packets(0, {PatSection(1, 0, {{1, 0x100}, {2, 0x200}})}));
  Feed(container, Packets(0x100, {PmtSection(1, 0, 0x101, {})}));
  Feed(container, Packets(0x200, {PmtSection(2, 0, 0x201, {})}));

  std::atomic<bool> stop{false};
  std::thread scheduleThread([&] {
    while (!stop)
      schedule.ProcessSchedule();
  });
  {
    std::lock_guard<std::mutex> lock(feedLock);
    clock.now += 10;  // both PMTs time out: the schedule thread's receiver blocks on feedLock
    while (!receiver.entered)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Meanwhile this thread feeds a new PAT and a PMT: decided and queued, not waited for.
    Feed(container, Packets(0, {PatSection(1, 1, {{3, 0x300}})}, 1));
    Feed(container, Packets(0x300, {PmtSection(3, 0, 0x301, {})}));
    EXPECT_EQ(recorder.Take(), (Lines{"PAT new v0", "PMT new 1 v0", "PMT new 2 v0"}));
  }
  // The schedule thread hands everything out in the order decided.
  for (int i = 0; i < 5000 && recorder.Lines().size() < 4; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  schedule.AddEvent(XP::CFunctor<void()>(), 0, false);  // wake the thread
  scheduleThread.join();
  EXPECT_EQ(recorder.Take(), (Lines{"PMT cleared 1 v0", "PMT cleared 2 v0", "PAT new v1", "PMT new 3 v0"}));
}

// A receiver that holds the delivering thread until released.
struct SlowReceiver {
  std::mutex lock;
  std::condition_variable changed;
  bool inside = false, release = false, done = false;
  void OnPat(const Vireo::SectionList&) {
    std::unique_lock<std::mutex> l(lock);
    inside = true;
    changed.notify_all();
    changed.wait(l, [&] { return release; });
    done = true;
  }
};

TEST(TableReportThreadTest, UnsubscribeWaitsForTheRunningCallAndDestructionIsSafe) {
  XP::CSchedule schedule;
  auto container = std::make_unique<Vireo::TsContainer>(schedule, Vireo::TsContainer::PacketHook_t(), true, true,
                                                        true);
  SlowReceiver slow;
  Psi::Receiver_t receiver =
      XP::INTERNAL::GetFunctorFactory(&SlowReceiver::OnPat).Bind<&SlowReceiver::OnPat>(&slow);
  container->GetPsiAccess().Subscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_NEW, receiver);
  container->GetPsiAccess().SetTimeout(Psi::PSI_TABLE_PMT, 50);
  std::thread feeder([&] {
    Feed(*container, Packets(0, {PatSection(1, 0, {{1, 0x100}})}));
    Feed(*container, Packets(0x100, {PmtSection(1, 0, 0x101, {})}));
  });
  {
    std::unique_lock<std::mutex> l(slow.lock);
    slow.changed.wait(l, [&] { return slow.inside; });
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> l(slow.lock);
    slow.release = true;
    slow.changed.notify_all();
  });
  container->GetPsiAccess().Unsubscribe(Psi::PSI_TABLE_PAT, Psi::PSI_CHANGE_NEW, receiver);
  {
    std::lock_guard<std::mutex> l(slow.lock);
    EXPECT_TRUE(slow.done);  // Unsubscribe returned only after the call did
  }
  releaser.join();
  feeder.join();
  // The PMT's timeout is pending on the schedule when the container goes.
  container.reset();
  RunSchedule(schedule, 60);
}

}  // namespace
