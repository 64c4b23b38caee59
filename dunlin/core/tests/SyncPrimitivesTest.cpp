// Mutex, semaphore and event: recursion, timed waits and release rules.
#include "CEvent.h"
#include "CMutex.h"
#include "CMutexLock.h"
#include "CSemaphore.h"
#include "Time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {
// Seconds by which the wall clock reads behind, as if the date/time service had set it back.
std::atomic<long> g_WallClockSetBack(0);
} // namespace

// Every clock_gettime of the process (the library's included) comes here; only the wall
// clock is shifted, and only while a test asks for it. The host's clock is never touched.
extern "C" int clock_gettime(clockid_t clock, struct timespec* ts) __THROW
{
    int result = static_cast<int>(syscall(SYS_clock_gettime, clock, ts));
    if (result == 0 && clock == CLOCK_REALTIME)
        ts->tv_sec -= g_WallClockSetBack.load();
    return result;
}

namespace {
uint64_t NowMs()
{
    return XP::Time::GetTicks1K();
}
} // namespace

TEST(MutexTest, RecursiveLockBlocksOthersUntilLastUnlock)
{
    XP::CMutex mutex("test");
    mutex.Lock();
    mutex.Lock();
    auto tryFromOther = [&mutex] {
        bool taken = false;
        std::thread t([&] {
            taken = mutex.TryLock();
            if (taken)
                mutex.Unlock();
        });
        t.join();
        return taken;
    };
    EXPECT_FALSE(tryFromOther());
    mutex.Unlock();
    EXPECT_FALSE(tryFromOther());
    mutex.Unlock();
    EXPECT_TRUE(tryFromOther());
}

TEST(MutexTest, ScopedLockReleasesAtScopeEnd)
{
    XP::CMutex mutex;
    {
        XP::CMutexLock lock(mutex);
        std::thread t([&] { EXPECT_FALSE(mutex.TryLock()); });
        t.join();
    }
    std::thread t([&] {
        EXPECT_TRUE(mutex.TryLock());
        mutex.Unlock();
    });
    t.join();
}

TEST(SemaphoreTest, CountsAndTryWait)
{
    XP::CSemaphore sem(2);
    EXPECT_TRUE(sem.TryWait());
    EXPECT_TRUE(sem.TryWait());
    EXPECT_FALSE(sem.TryWait());
    EXPECT_TRUE(sem.Signal());
    EXPECT_TRUE(sem.Wait());
}

TEST(SemaphoreTest, TimedWaits)
{
    XP::CSemaphore sem(0);
    uint64_t start = NowMs();
    EXPECT_FALSE(sem.Wait(0u));
    EXPECT_LT(NowMs() - start, 500u); // a few short polls, not a 10 ms stride to a limit

    start = NowMs();
    EXPECT_FALSE(sem.Wait(60u));
    EXPECT_GE(NowMs() - start, 60u); // no early give-up

    // A post after about 20 ms is taken by a 2 s wait, long before the limit.
    std::thread poster([&sem] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sem.Signal();
    });
    start = NowMs();
    EXPECT_TRUE(sem.Wait(2000u));
    EXPECT_LT(NowMs() - start, 1500u);
    poster.join();

    sem.Signal();
    EXPECT_TRUE(sem.Wait(0u)); // a free unit is taken without sleeping
}

#if defined(XP_ANDROID)
TEST(SemaphoreDeathTest, CountAboveTheAndroidMaximumStopsTheProcess)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    XP::CSemaphore fine(32767u);
    EXPECT_TRUE(fine.TryWait());
    EXPECT_DEATH({ XP::CSemaphore tooMany(32768u); }, "value <= SEM_VALUE_MAX");
}
#endif

TEST(EventTest, WaitResultsAndTimeOut)
{
    XP::CEvent event(false, false);
    uint64_t start = NowMs();
    EXPECT_EQ(258, event.Wait(0u));
    EXPECT_LT(NowMs() - start, 500u); // a few short polls, not a 10 ms stride to a limit
    start = NowMs();
    EXPECT_EQ(258, event.Wait(40u));
    EXPECT_GE(NowMs() - start, 39u);

    XP::CEvent initially(false, true);
    EXPECT_EQ(0, initially.Wait(0u));
    EXPECT_EQ(258, initially.Wait(0u)); // auto-reset cleared it
}

// A deadline on the wall clock would lie an hour in the past here and the wait would end
// at once; on the monotonic clock it lasts its full time.
TEST(EventTest, TimedWaitIgnoresAWallClockSetBack)
{
    XP::CEvent event(false, false);
    g_WallClockSetBack = 3600;
    uint64_t start = NowMs();
    int result = event.Wait(120u);
    uint64_t elapsed = NowMs() - start;
    g_WallClockSetBack = 0;
    EXPECT_EQ(258, result);
    EXPECT_GE(elapsed, 119u);
}

namespace {
bool WaitUntil(const std::function<bool()>& condition)
{
    uint64_t end = NowMs() + 5000;
    while (!condition() && NowMs() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// Starts two waiters, signals once and returns how many were released: all that will be
// released are waited for, then a little longer to see that no other one follows.
int ReleasedBySingleSignal(XP::CEvent& event, int expected)
{
    std::atomic<int> released(0);
    std::atomic<int> started(0);
    auto waiter = [&] {
        ++started;
        if (event.Wait(10000u) == 0)
            ++released;
    };
    std::thread a(waiter), b(waiter);
    WaitUntil([&] { return started == 2; });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    event.Signal();
    WaitUntil([&] { return released >= expected; });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int result = released;
    event.Signal(); // let a remaining waiter go
    a.join();
    b.join();
    return result;
}
} // namespace

TEST(EventTest, AutoResetReleasesOneWaiterManualResetAll)
{
    XP::CEvent autoReset(false, false);
    EXPECT_EQ(1, ReleasedBySingleSignal(autoReset, 1));

    XP::CEvent manual(true, false);
    EXPECT_EQ(2, ReleasedBySingleSignal(manual, 2));
    EXPECT_EQ(0, manual.Wait(0u)); // stays signalled until NonSignal
    EXPECT_EQ(0, manual.Wait());
    manual.NonSignal();
    EXPECT_EQ(258, manual.Wait(0u));
}
