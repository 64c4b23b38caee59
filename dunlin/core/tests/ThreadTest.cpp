// Worker threads: parking and resuming, cancelling parked, never-run and slow workers,
// thread names and the priority model under both scheduling policies.
#include "CEvent.h"
#include "CThread.h"
#include "CWakeHook.h"
#include "Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <thread>

namespace {

// A body returning true until told to park; counts its calls.
struct Worker
{
    std::atomic<int> calls{0};
    std::atomic<int> parkAfter{-1};
    std::atomic<bool> sleepy{false};
    char name[16] = {0};

    bool Body()
    {
        int n = ++calls;
        prctl(PR_GET_NAME, name, 0, 0, 0);
        XP::CThread::Sleep(1);
        return n != parkAfter.load();
    }

    XP::CFunctor<bool()> Functor() { return XP::INTERNAL::GetFunctorFactory(&Worker::Body).Bind<&Worker::Body>(this); }
};

bool WaitFor(const std::function<bool()>& condition, unsigned int ms = 5000)
{
    uint64_t end = XP::Time::GetTicks1K() + ms;
    while (!condition()) {
        if (XP::Time::GetTicks1K() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Runs f with the calling thread under the given policy, then restores the old one.
// Returns false when the policy was refused.
bool UnderPolicy(int policy, int priority, const std::function<void()>& f)
{
    int oldPolicy;
    sched_param oldParam{};
    pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam);
    sched_param param{};
    param.sched_priority = priority;
    if (pthread_setschedparam(pthread_self(), policy, &param) != 0)
        return false;
    f();
    pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
    return true;
}

} // namespace

TEST(ThreadTest, BodyReturningFalseParksAndRunResumes)
{
    Worker w;
    w.parkAfter = 3;
    XP::CThread thread(w.Functor(), "worker-thread", XP::CThread::GetPriority());
    ASSERT_TRUE(thread.IsValid());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, w.calls.load()); // parked until Run

    EXPECT_TRUE(thread.Run());
    ASSERT_TRUE(WaitFor([&] { return w.calls >= 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(3, w.calls.load()); // parked after the body returned false
    EXPECT_STREQ("worker-thread", w.name);

    w.parkAfter = 6;
    EXPECT_TRUE(thread.Run());
    ASSERT_TRUE(WaitFor([&] { return w.calls >= 6; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(6, w.calls.load());

    // Running again and cancelled while the body keeps returning true.
    w.parkAfter = -1;
    thread.Run();
    ASSERT_TRUE(WaitFor([&] { return w.calls >= 8; }));
    EXPECT_TRUE(thread.Cancel());
    EXPECT_FALSE(thread.IsValid());
    int calls = w.calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(calls, w.calls.load());
    EXPECT_TRUE(thread.Cancel()); // nothing left to stop
}

// On the Android build the wake-up signal cannot reach a parked worker: Cancel releases it
// through the start semaphore instead (without that it failed after the back-off).
TEST(ThreadTest, NeverRunThreadCancelsWithoutCallingTheBody)
{
    Worker w;
    XP::CThread thread(w.Functor(), "never-run", XP::CThread::GetPriority());
    ASSERT_TRUE(thread.IsValid());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(thread.Cancel());
    EXPECT_FALSE(thread.IsValid());
    EXPECT_EQ(0, w.calls.load());
}

TEST(ThreadTest, ParkedThreadCancels)
{
    Worker w;
    w.parkAfter = 1;
    XP::CThread thread(w.Functor(), "parked", XP::CThread::GetPriority());
    thread.Run();
    ASSERT_TRUE(WaitFor([&] { return w.calls >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(thread.Cancel());
    EXPECT_EQ(1, w.calls.load());
}

TEST(ThreadTest, DestroyingLiveThreadsEndsThem)
{
    Worker running, parked;
    {
        XP::CThread a(running.Functor(), "a", XP::CThread::GetPriority());
        XP::CThread b(parked.Functor(), "b", XP::CThread::GetPriority());
        a.Run();
        ASSERT_TRUE(WaitFor([&] { return running.calls >= 1; }));
    }
    EXPECT_EQ(0, parked.calls.load());
}

namespace {
struct Sleeper
{
    std::atomic<bool> entered{false};
    std::atomic<int> interrupted{-1};
    bool Body()
    {
        entered = true;
        interrupted = XP::CThread::Sleep(400) ? 0 : 1;
        return true;
    }
};
} // namespace

// The controller's workers are woken out of a blocking call; Android's see stop only at
// their next loop turn (SIGUSR1 stays blocked there).
TEST(ThreadTest, WakeUpSignalInterruptsBlockingCallsOnTheControllerOnly)
{
    Sleeper s;
    XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&Sleeper::Body).Bind<&Sleeper::Body>(&s), "sleeper",
                       XP::CThread::GetPriority());
    thread.Run();
    ASSERT_TRUE(WaitFor([&] { return s.entered.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(thread.Cancel());
#if defined(XP_ANDROID)
    EXPECT_EQ(0, s.interrupted.load());
#else
    EXPECT_EQ(1, s.interrupted.load());
#endif
}

namespace {
// Waits on an event without limit, holding a wake hook for it.
struct EventWaiter
{
    XP::CEvent event{false, false};
    std::atomic<bool> entered{false};
    std::atomic<int> waits{0};
    bool Body()
    {
        XP::CWakeHook hook(event);
        entered = true;
        if (!hook.IsWoken())
            event.Wait();
        ++waits;
        return true;
    }
};
} // namespace

// A condition-variable wait ignores the wake-up signal on both builds: Cancel reaches it
// through the hook and returns within its back-off.
TEST(ThreadTest, BodyInAnUntimedEventWaitCancelsThroughItsHook)
{
    EventWaiter w;
    XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&EventWaiter::Body).Bind<&EventWaiter::Body>(&w), "waiter",
                       XP::CThread::GetPriority());
    thread.Run();
    ASSERT_TRUE(WaitFor([&] { return w.entered.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t start = XP::Time::GetTicks1K();
    EXPECT_TRUE(thread.Cancel());
    EXPECT_LT(XP::Time::GetTicks1K() - start, 1000u);
    EXPECT_EQ(1, w.waits.load());
}

// A hook registered on a thread that was already asked to stop says so, and nothing is
// posted; a thread that is not a worker has no slot, and its hooks do nothing.
TEST(ThreadTest, WakeHookAfterTheWakeAndOffAWorker)
{
    XP::CWakeSlot slot;
    std::thread t([&] {
        slot.Attach();
        XP::CEvent event(false, false);
        {
            XP::CWakeHook before(event);
            EXPECT_FALSE(before.IsWoken());
            slot.Wake(); // from the thread itself here; any thread may
            EXPECT_EQ(int(XP::CEvent::Signalled), event.Wait(0));
        }
        XP::CWakeHook after(event);
        EXPECT_TRUE(after.IsWoken());
        EXPECT_EQ(int(XP::CEvent::TimedOut), event.Wait(0));
        slot.Detach();
        XP::CWakeHook none(event);
        EXPECT_FALSE(none.IsWoken());
    });
    t.join();
}

namespace {
// Ignores the wake-up signal for about 5 s (beyond the 4095 ms back-off), then ends.
struct Stubborn
{
    std::atomic<bool> entered{false};
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    bool Body()
    {
        ++calls;
        entered = true;
        uint64_t end = XP::Time::GetTicks1K() + 5000;
        while (XP::Time::GetTicks1K() < end)
            XP::CThread::Sleep(50); // interrupted sleeps are simply resumed
        returned = true;
        return false;
    }
};
} // namespace

// Cancel reports the unanswered wake-up but still returns only once the body has ended:
// its owner frees what the body uses right after.
TEST(ThreadTest, BodyThatOutlastsTheBackOffIsStillJoined)
{
    Stubborn s;
    XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&Stubborn::Body).Bind<&Stubborn::Body>(&s), "stubborn",
                       XP::CThread::GetPriority());
    thread.Run();
    ASSERT_TRUE(WaitFor([&] { return s.entered.load(); }));
    uint64_t start = XP::Time::GetTicks1K();
    EXPECT_FALSE(thread.Cancel());
    EXPECT_GE(XP::Time::GetTicks1K() - start, 4000u);
    EXPECT_FALSE(thread.IsValid());
    EXPECT_TRUE(s.returned.load());
    EXPECT_EQ(1, s.calls.load()); // stop was set, so no second call
}

TEST(ThreadTest, EmptyNameUsesTheDemangledClassName)
{
    Worker w;
    w.parkAfter = 1;
    XP::CThread thread(w.Functor(), "", XP::CThread::GetPriority());
    thread.Run();
    ASSERT_TRUE(WaitFor([&] { return w.calls >= 1; }));
    EXPECT_STREQ("XP::CThread", w.name);
    EXPECT_TRUE(thread.Cancel());

    // The kernel keeps the first 15 characters.
    Worker longName;
    longName.parkAfter = 1;
    XP::CThread named(longName.Functor(), "a-very-long-thread-name", XP::CThread::GetPriority());
    named.Run();
    ASSERT_TRUE(WaitFor([&] { return longName.calls >= 1; }));
    EXPECT_STREQ("a-very-long-thr", longName.name);
    EXPECT_TRUE(named.Cancel());
}

TEST(ThreadTest, SleepAndTypeName)
{
    uint64_t start = XP::Time::GetTicks1M();
    EXPECT_TRUE(XP::CThread::Sleep(15));
    EXPECT_GE(XP::Time::GetTicks1M() - start, 15000u);
    EXPECT_TRUE(XP::CThread::Yield());
    EXPECT_EQ("XP::CThread", XP::CThread::GetTypeName(typeid(XP::CThread)));
    EXPECT_FALSE(XP::CThread::SetAffinity(0u));
    EXPECT_TRUE(XP::CThread::GetAffinity().empty());
}

TEST(ThreadTest, PriorityUnderTheNormalPolicy)
{
    bool ran = UnderPolicy(SCHED_OTHER, 0, [] {
        EXPECT_EQ(-19, XP::CThread::GetLowestPriority());
        EXPECT_EQ(20, XP::CThread::GetHighestPriority());
        EXPECT_EQ(1, XP::CThread::GetNormalPriority());
        EXPECT_EQ(20, XP::CThread::GetValidPriority(100));
        EXPECT_EQ(-19, XP::CThread::GetValidPriority(-50));
        EXPECT_EQ(3, XP::CThread::GetValidPriority(3));

        // A worker takes nice -p: priority -5 means nice 5 (allowed without privilege).
        std::atomic<int> seen{-100};
        struct Probe
        {
            std::atomic<int>* seen;
            bool Body()
            {
                *seen = XP::CThread::GetPriority();
                return false;
            }
        } probe{&seen};
        XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&Probe::Body).Bind<&Probe::Body>(&probe), "nice",
                           -5);
        ASSERT_TRUE(thread.IsValid());
        thread.Run();
        ASSERT_TRUE(WaitFor([&] { return seen != -100; }));
        EXPECT_EQ(-5, seen.load());
        EXPECT_TRUE(thread.Cancel());
    });
    ASSERT_TRUE(ran);
}

TEST(ThreadTest, PriorityUnderRoundRobin)
{
    int min = sched_get_priority_min(SCHED_RR);
    int max = sched_get_priority_max(SCHED_RR);
    bool ran = UnderPolicy(SCHED_RR, min, [&] {
        EXPECT_EQ(min, XP::CThread::GetLowestPriority());
        EXPECT_EQ(max, XP::CThread::GetHighestPriority());
        EXPECT_EQ(min, XP::CThread::GetNormalPriority());
        EXPECT_EQ(min, XP::CThread::GetPriority());
        EXPECT_EQ(max, XP::CThread::GetValidPriority(1000));
        EXPECT_EQ(min, XP::CThread::GetValidPriority(-1000));

        // Outside the policy's range the thread is not created.
        Worker w;
        XP::CThread invalid(w.Functor(), "bad", max + 1);
        EXPECT_FALSE(invalid.IsValid());
        EXPECT_TRUE(invalid.Cancel());

        // Inside it, the worker runs under the same policy at the requested priority.
        std::atomic<int> seen{-1};
        struct Probe
        {
            std::atomic<int>* seen;
            bool Body()
            {
                *seen = XP::CThread::GetPriority();
                return false;
            }
        } probe{&seen};
        XP::CThread thread(XP::INTERNAL::GetFunctorFactory(&Probe::Body).Bind<&Probe::Body>(&probe), "rr",
                           XP::CThread::GetValidPriority(min + 1));
        ASSERT_TRUE(thread.IsValid());
        thread.Run();
        ASSERT_TRUE(WaitFor([&] { return seen != -1; }));
        EXPECT_EQ(min + 1, seen.load());
        EXPECT_TRUE(thread.Cancel());
    });
    if (!ran)
        GTEST_SKIP() << "SCHED_RR refused";
}
