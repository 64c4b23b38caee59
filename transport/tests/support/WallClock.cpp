// Test seam: this binary's gettimeofday, shifted by a settable offset, so a test can step
// the wall clock under the library (the library's objects are linked into this binary and
// call this definition). Without an offset it is the system's wall clock.
#include "support/WallClock.h"

#include <atomic>
#include <ctime>
#include <sys/time.h>

namespace zltp {
namespace testing {
namespace {
std::atomic<int64_t> g_OffsetUs{0};
}

void ShiftWallClock(int64_t usec)
{
    g_OffsetUs.fetch_add(usec);
}

} // namespace testing
} // namespace zltp

extern "C" int gettimeofday(struct timeval* tv, void*)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    int64_t us = static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000 +
                 zltp::testing::g_OffsetUs.load();
    tv->tv_sec = static_cast<time_t>(us / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(us % 1000000);
    return 0;
}
