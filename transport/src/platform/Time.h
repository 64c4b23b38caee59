// Time helpers. Times are (seconds, microseconds) pairs. The exported ones (TimeNow and the
// arithmetic, zltpv3.h) work on whatever clock the caller's times come from; TimeNow reads
// the wall clock. The library's own bases, due times and timed waits use the monotonic
// clock (TimeNowMono), so a step of the wall clock never ends a session or stalls a timer;
// the wire carries only times relative to a session's start.
#pragma once

#include <cstdint>
#include <sys/time.h>

namespace zltp {

// Monotonic now, as (seconds, microseconds).
void TimeNowMono(struct timeval* now);

// 1000 * (a.s - b.s) + (a.us - b.us) / 1000 (division toward zero), in 64 bits.
int64_t TimeSubMs64(const struct timeval& a, const struct timeval& b);
// 1000000 * (a.s - b.s) + (a.us - b.us), in 64 bits.
int64_t TimeSubUsec64(const struct timeval& a, const struct timeval& b);

// Milliseconds since a monotonic base (wrapping u32); without a base, the wall clock's
// milliseconds since the epoch (wrapping), as the log prefix shows them.
uint32_t MsSince(const struct timeval* base);
// The same with a given monotonic now.
uint32_t MsSinceAt(const struct timeval& base, const struct timeval& now);

void TimeSplit(const struct timeval& time, uint32_t* seconds, uint32_t* usec);

// A time as microseconds (the form of times kept in one atomic word).
inline int64_t TimeUs(const struct timeval& time)
{
    return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
}

} // namespace zltp
