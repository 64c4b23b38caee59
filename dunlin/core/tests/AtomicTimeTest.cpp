// Atomic counters and the monotonic clock's unit conversions.
#include "Atomic.h"
#include "Time.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(AtomicTest, CompareAndSwapAndCounters)
{
    volatile unsigned int value = 5;
    // The expected 4 does not match the stored 5, so nothing is written.
    EXPECT_FALSE(XP::Atomic::CompareAndSwap(&value, 4u, 9u));
    EXPECT_EQ(5u, value);
    EXPECT_TRUE(XP::Atomic::CompareAndSwap(&value, 5u, 9u));
    EXPECT_EQ(9u, value);

    value = 1;
    // Both counters return the value after the change, and they wrap as unsigned numbers: 0 - 1
    // gives 0xFFFFFFFF, and incrementing that gives 0.
    EXPECT_EQ(0u, XP::Atomic::Decrement(&value));
    EXPECT_EQ(0xFFFFFFFFu, XP::Atomic::Decrement(&value));
    EXPECT_EQ(0u, XP::Atomic::Increment(&value));
    EXPECT_EQ(1u, XP::Atomic::Increment(&value));
}

TEST(AtomicTest, ConcurrentIncrementsAreNotLost)
{
    volatile unsigned int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&counter] {
            for (int i = 0; i < 20000; ++i)
                XP::Atomic::Increment(&counter);
        });
    // All threads must be joined before the counter is read. A plain read-modify-write could lose
    // steps where they overlap and end below 4 * 20000.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(80000u, counter);
}

TEST(TimeTest, Mul27Div1000MatchesExactArithmetic)
{
    struct Case
    {
        uint32_t n;
        uint32_t expected;
    };
    // The result is rounded down: 37 * 27 = 999 gives 0, and 38 * 27 = 1026 gives 1. At 500000000
    // the product is 13.5e9, which no longer fits 32 bits.
    const Case cases[] = {{0, 0},          {1000, 27},           {999, 26},
                          {37, 0},         {38, 1},              {500000000, 13500000},
                          {999999999, 26999999}, {123456789, 3333333}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, XP::INTERNAL::Mul27Div1000(c.n)) << c.n;

    // Sweep the nanosecond range against the 64-bit product.
    for (uint64_t n = 0; n < 1000000000u; n += 9973)
        ASSERT_EQ(n * 27 / 1000, XP::INTERNAL::Mul27Div1000(static_cast<uint32_t>(n))) << n;
    // 2 s and 500,000,000 ns as GetTicks27M composes them.
    EXPECT_EQ(67500000u, 2u * 27000000u + XP::INTERNAL::Mul27Div1000(500000000u));
}

TEST(TimeTest, UnitsReadOneClock)
{
    // The order of these reads matters: each later reading is at least as late as the one before,
    // so a coarser value cannot exceed the finer one scaled down.
    uint64_t ms = XP::Time::GetTicks1K();
    uint64_t us = XP::Time::GetTicks1M();
    uint64_t ns = XP::Time::GetTicks1G();
    uint64_t ticks = XP::Time::GetTicks27M();
    uint64_t ms2 = XP::Time::GetUptime();
    EXPECT_LE(ms, us / 1000);
    EXPECT_LE(us, ns / 1000);
    EXPECT_LE(ns / 1000000 * 27000, ticks);
    // Seconds and nanoseconds of one reading: 27 MHz ticks lie between two 1 GHz readings.
    for (int i = 0; i < 1000; ++i) {
        const uint64_t before = XP::Time::GetTicks1G();
        const uint64_t t = XP::Time::GetTicks27M();
        const uint64_t after = XP::Time::GetTicks1G();
        // Splitting at 1000 ns still gives the exact rounded-down tick count: 1999 ns is 27 + 999
        // * 27 / 1000 = 53. The upper bound below allows one extra tick.
        ASSERT_LE(before / 1000 * 27 + before % 1000 * 27 / 1000, t);
        ASSERT_LE(t, after / 1000 * 27 + after % 1000 * 27 / 1000 + 1);
    }
    EXPECT_GE(ms2, ms);
    EXPECT_LE(ms2 - ms, 1000u);
    EXPECT_GT(XP::Time::GetResolution(), 0u);
    EXPECT_LE(XP::Time::GetResolution(), 1000000u);
}
