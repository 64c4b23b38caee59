/*
 * Reads the clocks and does arithmetic on (seconds, microseconds) pairs. Differences are formed in
 * signed 64 bits, and the exported functions and the millisecond counters then narrow them to 32.
 * Two times can be subtracted only if they come from the same clock.
 */
#include "platform/Time.h"

#include "zltp/zltpv3.h"

#include <cerrno>
#include <ctime>

extern "C" int TimeNow(struct timeval* now)
{
    return ::gettimeofday(now, nullptr);
}

// Holds differences up to about 35 minutes either way; longer ones do not fit 32 bits.
extern "C" int32_t TimeSubUsec(const struct timeval* a, const struct timeval* b)
{
    return static_cast<int32_t>(zltp::TimeSubUsec64(*a, *b));
}

extern "C" void TimeAddUsec(struct timeval* time, uint32_t usec)
{
    // The sum is taken in 64 bits because a large usec would overflow 32. With tv_usec 900000,
    // adding 350000 gives 1250000: one second carried, 250000 left.
    uint64_t sum = static_cast<uint64_t>(time->tv_usec) + usec;
    if (sum > 999999) {
        time->tv_sec += static_cast<time_t>(sum / 1000000);
        time->tv_usec = static_cast<suseconds_t>(sum % 1000000);
    } else {
        time->tv_usec = static_cast<suseconds_t>(sum);
    }
}

extern "C" int32_t TimeSubMs(const struct timeval* a, const struct timeval* b)
{
    return static_cast<int32_t>(zltp::TimeSubMs64(*a, *b));
}

extern "C" int TimeDelay(uint32_t usec)
{
    struct timespec request;
    request.tv_sec = static_cast<time_t>(usec / 1000000);
    request.tv_nsec = static_cast<long>(usec % 1000000) * 1000;
    struct timespec remaining;
    int result;
    // A signal ends nanosleep early with the unslept time in remaining, so the loop sleeps only
    // the rest.
    while ((result = ::nanosleep(&request, &remaining)) != 0 && errno == EINTR)
        request = remaining;
    return result;
}

namespace zltp {

void TimeNowMono(struct timeval* now)
{
    struct timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    now->tv_sec = ts.tv_sec;
    now->tv_usec = static_cast<suseconds_t>(ts.tv_nsec / 1000);
}

int64_t TimeSubMs64(const struct timeval& a, const struct timeval& b)
{
    // (5, 200000) - (3, 900000) is 2000 - 700 = 1300. Because the microsecond part is cut toward
    // zero on its own, (5, 0) - (4, 999500) gives 1, not 0.
    return 1000 * (static_cast<int64_t>(a.tv_sec) - b.tv_sec) +
           (static_cast<int64_t>(a.tv_usec) - b.tv_usec) / 1000;
}

int64_t TimeSubUsec64(const struct timeval& a, const struct timeval& b)
{
    return 1000000 * (static_cast<int64_t>(a.tv_sec) - b.tv_sec) +
           (static_cast<int64_t>(a.tv_usec) - b.tv_usec);
}

// The count wraps after about 49.7 days, so two results should be compared by their difference.
uint32_t MsSinceAt(const struct timeval& base, const struct timeval& now)
{
    return static_cast<uint32_t>(TimeSubMs64(now, base));
}

uint32_t MsSince(const struct timeval* base)
{
    struct timeval now;
    if (base) {
        TimeNowMono(&now);
        return MsSinceAt(*base, now);
    }
    TimeNow(&now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                                 static_cast<uint64_t>(now.tv_usec) / 1000);
}

void TimeSplit(const struct timeval& time, uint32_t* seconds, uint32_t* usec)
{
    if (seconds)
        *seconds = static_cast<uint32_t>(time.tv_sec);
    if (usec)
        *usec = static_cast<uint32_t>(time.tv_usec);
}

} // namespace zltp
