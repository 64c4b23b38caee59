// Time helpers: the arithmetic, sleeps that survive signals, and session times that a step
// of the wall clock does not move.
#include "platform/Time.h"
#include "support/WallClock.h"
#include "zltp/zltpv3.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <thread>

namespace zltp {
namespace {

TEST(TimeTest, Arithmetic)
{
    struct timeval t = {10, 600000};
    TimeAddUsec(&t, 1500000);
    EXPECT_EQ(t.tv_sec, 12);
    EXPECT_EQ(t.tv_usec, 100000);
    t = {10, 600000};
    TimeAddUsec(&t, 399999);
    EXPECT_EQ(t.tv_sec, 10);
    EXPECT_EQ(t.tv_usec, 999999);
    TimeAddUsec(&t, 1);
    EXPECT_EQ(t.tv_sec, 11);
    EXPECT_EQ(t.tv_usec, 0);

    struct Case {
        struct timeval a, b;
        int32_t ms, usec;
    } cases[] = {
        {{5, 100}, {4, 900000}, 101, 100100},     // the µs difference is divided toward zero
        {{4, 900000}, {5, 100}, -101, -100100},
        {{7, 0}, {7, 999}, 0, -999},
        {{2000, 0}, {0, 0}, 2000000, static_cast<int32_t>(2000000000)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeSubMs(&c.a, &c.b), c.ms);
        EXPECT_EQ(TimeSubUsec(&c.a, &c.b), c.usec);
    }
    uint32_t seconds = 0, usec = 0;
    TimeSplit(timeval{3, 4}, &seconds, &usec);
    EXPECT_EQ(seconds, 3u);
    EXPECT_EQ(usec, 4u);
}

void OnSignal(int) {}

TEST(TimeTest, DelayResumesAfterASignal)
{
    struct sigaction action = {};
    action.sa_handler = OnSignal;  // no SA_RESTART: nanosleep returns EINTR
    struct sigaction old;
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);

    pthread_t sleeper = pthread_self();
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        for (int i = 0; i < 5 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    auto start = std::chrono::steady_clock::now();
    int result = TimeDelay(150000);
    auto slept = std::chrono::steady_clock::now() - start;
    done = true;
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(result, 0);
    EXPECT_GE(slept, std::chrono::microseconds(150000));
}

TEST(TimeTest, SessionTimesIgnoreWallClockSteps)
{
    struct timeval base;
    TimeNowMono(&base);
    uint32_t wallBefore = MsSince(nullptr);
    testing::ShiftWallClock(10000000);
    uint32_t since = MsSince(&base);
    uint32_t wallAfter = MsSince(nullptr);
    testing::ShiftWallClock(-10000000);
    EXPECT_LT(since, 1000u);
    // The wall clock did move for what keeps it (TimeNow and the log prefix).
    EXPECT_GE(wallAfter - wallBefore, 10000u);
}

} // namespace
} // namespace zltp
