// The precise scheduler on an injected clock: each callback once, in stamp order with ties
// in scheduling order, its lateness, the horizon and the full queue; scheduling from many
// threads; and one loose run on the real clock and the scheduler's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Time.h"
#include "vireo/PreciseScheduler.h"

namespace {

// Steps the scheduler by hand in the first three tests: time moves when a test sets the atomic,
// and callbacks run inside RunDue, or inside ScheduleEvent when an event cannot be queued. The
// clock functor keeps the FakeClock's address, so the clock is declared before the scheduler and
// outlives it. The last test takes a default scheduler, whose callbacks come from another thread,
// and so guards its results with a mutex and waits for them.
struct FakeClock {
  std::atomic<uint64_t> now{1000000};
  Vireo::PreciseScheduler::Clock_t Get() {
    return [this] { return now.load(); };
  }
};

TEST(PreciseSchedulerTest, OnceInStampOrderWithLateness) {
  FakeClock clock;
  std::vector<int> order;
  std::vector<uint64_t> lateness;
  Vireo::PreciseScheduler scheduler(clock.Get(), false, 16);
  auto add = [&](int id, uint64_t stamp) {
    // The id is copied into the callback because the parameter is gone when the event runs; the
    // two lists are held by reference and must outlive the scheduler.
    scheduler.ScheduleEvent(
        [&, id](uint64_t& late) {
          order.push_back(id);
          lateness.push_back(late);
        },
        stamp);
  };
  add(1, 1000300);
  add(2, 1000100);
  add(3, 1000200);
  add(4, 1000100);  // tie with 2: after it
  add(5, 1000900);
  EXPECT_EQ(0u, scheduler.RunDue()) << "nothing is due before its stamp";
  clock.now = 1000350;
  EXPECT_EQ(4u, scheduler.RunDue()) << "every due event in one run";
  EXPECT_EQ((std::vector<int>{2, 4, 3, 1}), order);
  // Lateness is the clock less the stamp: 1000350 - 1000100 = 250 for events 2 and 4, then 150 and
  // 50.
  EXPECT_EQ((std::vector<uint64_t>{250, 250, 150, 50}), lateness);
  EXPECT_EQ(0u, scheduler.RunDue()) << "each only once";
  // An event whose stamp equals the clock is already due, with lateness 0.
  clock.now = 1000900;
  EXPECT_EQ(1u, scheduler.RunDue());
  EXPECT_EQ(5, order.back());
  EXPECT_EQ(0u, lateness.back());
}

TEST(PreciseSchedulerTest, BadStampsAndAFullQueueRunAtOnceAsOverflow) {
  FakeClock clock;
  std::vector<uint64_t> ran;  // outlives the scheduler, whose destructor runs what is left
  Vireo::PreciseScheduler scheduler(clock.Get(), false, 2);
  auto add = [&](uint64_t stamp) { scheduler.ScheduleEvent([&](uint64_t& late) { ran.push_back(late); }, stamp); };
  add(clock.now + Vireo::PreciseScheduler::kHorizonUs + 1);  // beyond the horizon
  ASSERT_EQ(1u, ran.size());
  EXPECT_EQ(Vireo::PreciseScheduler::kOverflowLateness, ran[0]);
  add(clock.now + Vireo::PreciseScheduler::kHorizonUs);  // at the horizon: queued
  // This fills the queue of 2, as the event beyond the horizon ran at once and took no place.
  add(clock.now + 10);
  EXPECT_EQ(1u, ran.size());
  add(clock.now + 20);  // queue full
  ASSERT_EQ(2u, ran.size());
  EXPECT_EQ(Vireo::PreciseScheduler::kOverflowLateness, ran[1]);
  EXPECT_EQ(2u, scheduler.GetOverflowCount());
  EXPECT_EQ(2u, scheduler.GetQueuedCount());
}

TEST(PreciseSchedulerTest, ManyThreadsScheduleAndEveryEventRunsOnce) {
  FakeClock clock;
  std::atomic<unsigned int> runs{0};
  Vireo::PreciseScheduler scheduler(clock.Get(), false, 8192);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The stamps lie 1 to 500 after a clock that stands still, so nothing falls due while the
      // threads schedule, and many events tie.
      for (int i = 0; i < 1000; ++i)
        scheduler.ScheduleEvent([&](uint64_t&) { runs.fetch_add(1); }, clock.now + 1 + (i * 7 + t) % 500);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(4000u, scheduler.GetQueuedCount());
  clock.now += 1000;
  EXPECT_EQ(4000u, scheduler.RunDue());
  EXPECT_EQ(4000u, runs.load());
}

TEST(PreciseSchedulerTest, RealClockRunsOnItsOwnThreadNotBeforeTheStamp) {
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::pair<uint64_t, uint64_t>> runs;  // (run time, stamp)
  std::thread::id runner;
  // Declared after all that the callbacks touch, so it is destroyed before them. The guard taken
  // below is released earlier still, which lets a callback run by the destructor take the lock.
  Vireo::PreciseScheduler scheduler;
  uint64_t start = XP::Time::GetTicks1M();
  for (int i = 0; i < 20; ++i) {
    // Scheduled in reverse: the first event is due at start + 11500, the last at start + 2000, so
    // running in arrival order would fail.
    uint64_t stamp = start + 2000 + (19 - i) * 500;
    scheduler.ScheduleEvent(
        [&, stamp](uint64_t&) {
          std::lock_guard<std::mutex> guard(lock);
          runs.emplace_back(XP::Time::GetTicks1M(), stamp);
          runner = std::this_thread::get_id();
          done.notify_all();
        },
        stamp);
  }
  std::unique_lock<std::mutex> guard(lock);
  // The wait releases the lock while it sleeps, so the callbacks can record; the 10 s are only a
  // limit.
  ASSERT_TRUE(done.wait_for(guard, std::chrono::seconds(10), [&] { return runs.size() == 20; }));
  EXPECT_NE(std::this_thread::get_id(), runner);
  for (unsigned int i = 0; i < runs.size(); ++i) {
    EXPECT_GE(runs[i].first, runs[i].second) << "ran before its stamp";
    if (i) {
      EXPECT_LT(runs[i - 1].second, runs[i].second) << "out of stamp order";
    }
  }
}

}  // namespace
