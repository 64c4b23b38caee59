// Schedules (trigger arithmetic, order, catch-up, cancellation from inside a job) and the
// wake-up timer. Steps of ProcessSchedule are driven from the test thread where possible,
// so the checks rest on the order of runs and the triggers, not on tight timing.
#include "CSchedule.h"
#include "CThread.h"
#include "CWakeUpTimer.h"
#include "MyPrintf.h"
#include "Time.h"
#include "sysenv/testing/PrintCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Jobs
{
    mutable std::mutex lock; // jobs may run on a schedule thread while the test reads
    std::vector<std::string> log;
    XP::CSchedule* schedule = nullptr;
    XP::CSchedule::CEvent self;
    void A() { Note("A"); }
    void B() { Note("B"); }
    void Tick() { Note("T"); }
    void CancelSelf()
    {
        Note("C");
        self.Cancel();
    }
    void AddFollower()
    {
        Note("F");
        schedule->AddEvent(Job<&Jobs::B>(), 0, false);
    }

    void Note(const char* what)
    {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(what);
    }

    template <void (Jobs::*M)()>
    XP::CFunctor<void()> Job()
    {
        return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(this);
    }

    size_t Count(const std::string& what) const
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (const std::string& s : log)
            n += (s == what);
        return n;
    }
};

// Steps the schedule until pred holds; each step returns after at most the top's delay.
template <typename Pred>
bool StepUntil(XP::CSchedule& schedule, Pred pred, unsigned int maxSteps = 1000)
{
    for (unsigned int i = 0; i < maxSteps && !pred(); ++i)
        schedule.ProcessSchedule();
    return pred();
}

} // namespace

TEST(ScheduleTest, EarlierJobRunsFirstAndShortOneShotIsDueAtOnce)
{
    XP::CSchedule schedule;
    Jobs jobs;
    schedule.AddEvent(jobs.Job<&Jobs::B>(), 100, false);
    schedule.AddEvent(jobs.Job<&Jobs::A>(), 50, false);
    EXPECT_EQ(2u, schedule.GetEventCount());
    ASSERT_TRUE(StepUntil(schedule, [&] { return jobs.log.size() == 1; }));
    EXPECT_EQ("A", jobs.log[0]);
    ASSERT_TRUE(StepUntil(schedule, [&] { return jobs.log.size() == 2; }));
    EXPECT_EQ("B", jobs.log[1]);
    EXPECT_EQ(0u, schedule.GetEventCount());

    XP::CSchedule::CEvent now = schedule.AddEvent(jobs.Job<&Jobs::Tick>(), 0, false);
    EXPECT_EQ(0u, now.GetTriggerDelay());
    schedule.ProcessSchedule(); // one step runs it
    EXPECT_EQ(1u, jobs.Count("T"));
}

TEST(ScheduleTest, TriggerDelayRoundsDown)
{
    XP::CSchedule schedule;
    Jobs jobs;
    // Less than 1 ms away counts as due.
    EXPECT_EQ(0u, schedule.AddEvent(jobs.Job<&Jobs::A>(), 1, false).GetTriggerDelay());
    unsigned int delay = schedule.AddEvent(jobs.Job<&Jobs::A>(), 10000, false).GetTriggerDelay();
    EXPECT_LE(delay, 9999u);
    EXPECT_GE(delay, 9000u);
}

TEST(ScheduleTest, RepeatingJobKeepsItsPhaseAndCatchesUp)
{
    XP::CSchedule schedule;
    Jobs jobs;
    const uint64_t period = 30u * 1000000u;
    XP::CSchedule::CEvent tick = schedule.AddEvent(jobs.Job<&Jobs::Tick>(), 30, true);
    const uint64_t first = tick.GetTrigger();

    // The processing thread stalls for four and a half periods (or longer on a busy machine).
    XP::CThread::Sleep(135);
    const uint64_t woke = XP::Time::GetTicks1G();
    unsigned int runs = 0;
    while (tick.GetTriggerDelay() == 0) {
        schedule.ProcessSchedule();
        ++runs;
        // Re-armed from the previous trigger, never from the time of the run.
        ASSERT_EQ(first + runs * period, tick.GetTrigger());
    }
    // Every trigger that had passed during the stall ran, back to back, without waiting:
    // those at 30, 60, 90 and 120 ms at least.
    EXPECT_GE(runs, 4u);
    EXPECT_GE(runs, static_cast<unsigned int>((woke - first) / period + 1));
    EXPECT_EQ(runs, jobs.Count("T"));
    EXPECT_EQ(1u, schedule.GetEventCount());

    // Later runs stay on the grid.
    for (unsigned int k = 1; k <= 3; ++k)
        ASSERT_TRUE(StepUntil(schedule, [&] { return jobs.Count("T") == runs + k; }));
    EXPECT_EQ(first + (runs + 3) * period, tick.GetTrigger());
}

TEST(ScheduleTest, CancelFromInsideTheJobAndFromOutside)
{
    XP::CSchedule schedule;
    Jobs jobs;
    jobs.self = schedule.AddEvent(jobs.Job<&Jobs::CancelSelf>(), 5, true);
    XP::CSchedule::CEvent other = schedule.AddEvent(jobs.Job<&Jobs::A>(), 10, true);
    other.Cancel();
    XP::CSchedule::CEvent copy = other; // copies share the record
    EXPECT_TRUE(copy.IsCancelled());
    schedule.AddEvent(jobs.Job<&Jobs::B>(), 60, false); // sentinel after several periods
    ASSERT_TRUE(StepUntil(schedule, [&] { return jobs.Count("B") == 1; }));
    EXPECT_EQ(1u, jobs.Count("C"));
    EXPECT_EQ(0u, jobs.Count("A"));
    EXPECT_EQ(0u, schedule.GetEventCount());

    // A default handle is an already-cancelled record.
    XP::CSchedule::CEvent empty;
    EXPECT_TRUE(empty.IsCancelled());
    empty.Cancel();
    EXPECT_TRUE(empty.IsCancelled());
    // Dropping a handle does not cancel its job.
    schedule.AddEvent(jobs.Job<&Jobs::A>(), 0, false);
    schedule.ProcessSchedule();
    EXPECT_EQ(1u, jobs.Count("A"));
}

TEST(ScheduleTest, JobAddsJobsAndAThreadIsWokenByAddEvent)
{
    XP::CSchedule schedule;
    Jobs jobs;
    jobs.schedule = &schedule;
    XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&XP::CSchedule::ProcessSchedule)
                           .Bind<&XP::CSchedule::ProcessSchedule>(&schedule),
                       "schedule", XP::CThread::GetPriority());
    thread.Run();
    XP::CThread::Sleep(20); // the thread now waits on an empty queue
    schedule.AddEvent(jobs.Job<&Jobs::AddFollower>(), 0, false);
    uint64_t end = XP::Time::GetTicks1K() + 5000;
    while (XP::Time::GetTicks1K() < end && jobs.Count("B") == 0)
        XP::CThread::Sleep(2);
    EXPECT_TRUE(thread.Cancel());
    EXPECT_EQ(1u, jobs.Count("F"));
    EXPECT_EQ(1u, jobs.Count("B"));
}

// Cancel wakes a schedule thread out of its wait on both builds, with no job to come: an
// empty queue, and a job due long after the back-off.
TEST(ScheduleTest, ThreadWaitingForNoJobCancelsPromptly)
{
    for (bool jobLater : {false, true}) {
        SCOPED_TRACE(jobLater ? "job due in 60 s" : "empty queue");
        XP::CSchedule schedule;
        Jobs jobs;
        if (jobLater)
            schedule.AddEvent(jobs.Job<&Jobs::A>(), 60000, false);
        XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&XP::CSchedule::ProcessSchedule)
                               .Bind<&XP::CSchedule::ProcessSchedule>(&schedule),
                           "schedule", XP::CThread::GetPriority());
        thread.Run();
        XP::CThread::Sleep(20); // the thread now waits
        const uint64_t start = XP::Time::GetTicks1K();
        EXPECT_TRUE(thread.Cancel());
        EXPECT_LT(XP::Time::GetTicks1K() - start, 1000u);
        EXPECT_FALSE(thread.IsValid());
        EXPECT_EQ(0u, jobs.Count("A"));
    }
}

namespace {

struct Target : XP::IProcessRequests
{
    std::mutex lock;
    std::vector<unsigned int> calls;
    std::atomic<bool> throwing{false};
    void ProcessRequest(unsigned int id) override
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.push_back(id);
        }
        if (throwing)
            throw 1;
    }
    size_t CountOf(unsigned int id)
    {
        std::lock_guard<std::mutex> guard(lock);
        size_t n = 0;
        for (unsigned int c : calls)
            n += (c == id);
        return n;
    }
};

bool Eventually(const std::function<bool()>& condition)
{
    uint64_t end = XP::Time::GetTicks1K() + 5000;
    while (!condition()) {
        if (XP::Time::GetTicks1K() > end)
            return false;
        XP::CThread::Sleep(2);
    }
    return true;
}

} // namespace

TEST(WakeUpTimerTest, OneShotRepeatingUpdateAndRemove)
{
    Target target;
    XP::CWakeUpTimer timer(XP::CThread::GetPriority());
    unsigned int once = 0, repeat = 0, missing = 12345;
    EXPECT_FALSE(timer.AddEvent(nullptr, 10, once, false));
    EXPECT_EQ(0u, once);
    ASSERT_TRUE(timer.AddEvent(&target, 10, once, false));
    ASSERT_TRUE(timer.AddEvent(&target, 5, repeat, true));
    EXPECT_EQ(1u, once);
    EXPECT_EQ(2u, repeat);

    ASSERT_TRUE(Eventually([&] { return target.CountOf(once) == 1 && target.CountOf(repeat) >= 3; }));
    EXPECT_TRUE(timer.RemoveEvent(repeat));
    EXPECT_EQ(0u, repeat);
    size_t repeats = target.CountOf(2);
    XP::CThread::Sleep(40);
    EXPECT_LE(target.CountOf(2), repeats + 1); // at most one call already under way
    EXPECT_EQ(1u, target.CountOf(once));       // a one-shot event is deleted after its call

    unsigned int gone = 2;
    EXPECT_FALSE(timer.RemoveEvent(gone));
    EXPECT_EQ(0u, gone);
    EXPECT_FALSE(timer.UpdateEvent(missing, 10, false));
    EXPECT_EQ(0u, missing);

    // Re-timing pushes the call out; AddOrUpdate replaces it under a fresh id.
    unsigned int later = 0;
    ASSERT_TRUE(timer.AddEvent(&target, 60000, later, false));
    EXPECT_EQ(3u, later);
    EXPECT_TRUE(timer.UpdateEvent(later, 5, false));
    ASSERT_TRUE(Eventually([&] { return target.CountOf(3) == 1; }));
    unsigned int replaced = 0;
    ASSERT_TRUE(timer.AddEvent(&target, 60000, replaced, false));
    unsigned int oldId = replaced;
    ASSERT_TRUE(timer.AddOrUpdateEvent(&target, 5, replaced, false));
    EXPECT_GT(replaced, oldId);
    ASSERT_TRUE(Eventually([&] { return target.CountOf(replaced) == 1; }));
    EXPECT_EQ(0u, target.CountOf(oldId));
}

// A one-shot target that re-arms its own event from inside its call.
struct RearmingTarget : XP::IProcessRequests
{
    XP::CWakeUpTimer* timer = nullptr;
    std::atomic<unsigned int> id{0};
    std::atomic<int> calls{0};
    std::atomic<bool> rearmed{false};
    void ProcessRequest(unsigned int) override
    {
        if (++calls == 1) {
            unsigned int own = id;
            rearmed = timer->UpdateEvent(own, 1, false);
        }
    }
};

TEST(WakeUpTimerTest, OneShotEventReArmedInItsOwnCallFiresAgain)
{
    RearmingTarget target;
    XP::CWakeUpTimer timer(XP::CThread::GetPriority());
    target.timer = &timer;
    unsigned int id = 0;
    ASSERT_TRUE(timer.AddEvent(&target, 60000, id, false));
    target.id = id;
    ASSERT_TRUE(timer.UpdateEvent(id, 1, false));
    ASSERT_TRUE(Eventually([&] { return target.calls >= 2; }));
    EXPECT_TRUE(target.rearmed);
}

TEST(WakeUpTimerTest, ThrowingTargetLosesItsEventWithAMessage)
{
    SysEnv::Testing::PrintCapture printed;
    {
        Target target;
        target.throwing = true;
        XP::CWakeUpTimer timer(XP::CThread::GetPriority());
        unsigned int id = 0;
        ASSERT_TRUE(timer.AddEvent(&target, 1, id, true));
        ASSERT_TRUE(Eventually([&] { return target.CountOf(id) >= 1; }));
        XP::CThread::Sleep(30);
        EXPECT_EQ(1u, target.CountOf(id));
        EXPECT_FALSE(timer.RemoveEvent(id)); // already removed
    }
    EXPECT_EQ("XP::CWakeUpTimer Event #1 removed due to unhandled exception!\n", printed.Text());
}

TEST(WakeUpTimerTest, IdleTimerIsDestroyedPromptly)
{
    uint64_t start = XP::Time::GetTicks1K();
    {
        XP::CWakeUpTimer timer(XP::CThread::GetPriority());
        XP::CThread::Sleep(10);
    }
    EXPECT_LT(XP::Time::GetTicks1K() - start, 3000u);
}

namespace {

// A job or target that takes its time and then touches its owner's memory: freed
// memory after a wait that did not wait is a use after free for ASan to report.
struct SlowOwner : XP::IProcessRequests
{
    std::atomic<bool>* entered;
    std::atomic<bool>* finished;
    std::vector<int> touched;
    XP::CSchedule::CEvent self;
    unsigned int ownId = 0;
    XP::CWakeUpTimer* timer = nullptr;
    void Run()
    {
        entered->store(true);
        XP::CThread::Sleep(80);
        touched.push_back(1);
        finished->store(true);
    }
    void ProcessRequest(unsigned int) override { Run(); }
};

struct SelfCanceller : XP::IProcessRequests
{
    XP::CSchedule::CEvent self;
    XP::CWakeUpTimer* timer = nullptr;
    unsigned int id = 0;
    std::atomic<int> calls{0};
    void Job()
    {
        ++calls;
        self.CancelAndWait(); // its own run: no wait
    }
    void ProcessRequest(unsigned int) override
    {
        ++calls;
        unsigned int own = id;
        timer->RemoveEventAndWait(own);
    }
};

} // namespace

// The waiting forms: once CancelAndWait / RemoveEventAndWait return, a run under way on the
// processing thread has ended and none follows, so the owner may go; from inside the run
// itself they return at once.
TEST(ScheduleTest, CancelAndWaitOutlastsARunUnderWayButNotItsOwn)
{
    XP::CSchedule schedule;
    std::atomic<bool> running{true};
    std::thread processor([&] {
        while (running)
            schedule.ProcessSchedule();
    });
    std::atomic<bool> entered{false}, finished{false};
    SlowOwner* owner = new SlowOwner;
    owner->entered = &entered;
    owner->finished = &finished;
    owner->self = schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&SlowOwner::Run).Bind<&SlowOwner::Run>(owner),
                                    1, true);
    while (!entered)
        std::this_thread::yield();
    XP::CSchedule::CEvent handle = owner->self;
    handle.CancelAndWait();
    EXPECT_TRUE(finished);
    delete owner;

    SelfCanceller self;
    self.self = schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&SelfCanceller::Job).Bind<&SelfCanceller::Job>(&self),
                                  50, true);  // its handle is stored before it runs
    ASSERT_TRUE(Eventually([&] { return self.calls >= 1; }));
    XP::CThread::Sleep(20);
    EXPECT_EQ(1, self.calls.load());

    running = false;
    schedule.AddEvent(XP::CFunctor<void()>([](const void*) {}, static_cast<const void*>(nullptr)), 0, false);
    processor.join();
}

TEST(WakeUpTimerTest, RemoveEventAndWaitOutlastsACallUnderWayButNotItsOwn)
{
    XP::CWakeUpTimer timer(XP::CThread::GetPriority());
    std::atomic<bool> entered{false}, finished{false};
    SlowOwner* owner = new SlowOwner;
    owner->entered = &entered;
    owner->finished = &finished;
    unsigned int id = 0;
    ASSERT_TRUE(timer.AddEvent(owner, 1, id, true));
    while (!entered)
        std::this_thread::yield();
    EXPECT_TRUE(timer.RemoveEventAndWait(id));
    EXPECT_EQ(0u, id);
    EXPECT_TRUE(finished);
    delete owner;

    SelfCanceller self;
    self.timer = &timer;
    unsigned int selfId = 0;
    ASSERT_TRUE(timer.AddEvent(&self, 50, selfId, true));  // its id is stored before it runs
    self.id = selfId;
    ASSERT_TRUE(Eventually([&] { return self.calls >= 1; }));
    XP::CThread::Sleep(20);
    EXPECT_EQ(1, self.calls.load());
}
