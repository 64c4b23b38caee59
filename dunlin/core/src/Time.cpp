// Monotonic clock readings (CLOCK_MONOTONIC_RAW: never slewed nor set).
#include "Time.h"

#include <time.h>

namespace XP {

namespace INTERNAL {
uint32_t Mul27Div1000(uint32_t n)
{
    // 0x74BC6A7F / 2^32 approximates 27/1000 - 3/128 well enough below 1e9.
    uint32_t h = static_cast<uint32_t>((static_cast<uint64_t>(n) * 0x74BC6A7Fu) >> 32);
    // h is about 0.456 n, so the sum is about 3.456 n, which is 128 times 0.027 n, and the shift
    // divides by 128. For n = 1000: 456 + 3000 = 3456, and 3456 >> 7 = 27. Below 1e9 the sum stays
    // under 2^32.
    return (h + 3u * n) >> 7;
}
} // namespace INTERNAL

namespace Time {

namespace {
timespec Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return ts;
}
} // namespace

uint64_t GetTicks1K()
{
    timespec ts = Now();
    // Seconds are widened to 64 bits before scaling: 2 s and 500000000 ns give 2500.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t GetUptime()
{
    return GetTicks1K();
}

uint64_t GetTicks1M()
{
    timespec ts = Now();
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t GetTicks1G()
{
    timespec ts = Now();
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t GetTicks27M()
{
    timespec ts = Now();
    // The nanosecond part adds at most 26999999 ticks, so a reading never runs past the start of
    // the next second.
    return static_cast<uint64_t>(ts.tv_sec) * 27000000u +
           INTERNAL::Mul27Div1000(static_cast<uint32_t>(ts.tv_nsec));
}

uint32_t GetResolution()
{
    timespec ts{};
    clock_getres(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<uint32_t>(ts.tv_sec * 1000000000L + ts.tv_nsec);
}

} // namespace Time
} // namespace XP
