#include "platform/Semaphore.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zltp {

namespace {

int FutexWaitUntil(std::atomic<int32_t>* word, int32_t expected, const struct timespec& deadline)
{
    // FUTEX_WAIT_BITSET takes an absolute time on the monotonic clock.
    long r = ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_BITSET_PRIVATE,
                       expected, &deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
    return r == 0 ? 0 : errno;
}

void FutexWake(std::atomic<int32_t>* word, int n)
{
    ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, n, nullptr, nullptr, 0);
}

void WakeOne(Semaphore* s)
{
    if (s->sleepers.load() > 0 && s->wakePending.exchange(1) == 0)
        FutexWake(&s->value, 1);
}

} // namespace

void SemaphoreInit(Semaphore* s, int32_t value)
{
    s->value.store(value);
    s->sleepers.store(0);
    s->wakePending.store(0);
}

void SemaphorePost(Semaphore* s, int32_t n)
{
    s->value.fetch_add(n);
    WakeOne(s);
}

bool SemaphoreTryWait(Semaphore* s)
{
    int32_t value = s->value.load(std::memory_order_relaxed);
    while (value > 0)
        if (s->value.compare_exchange_weak(value, value - 1))
            return true;
    return false;
}

bool SemaphoreWait(Semaphore* s, uint32_t timeoutUs)
{
    if (SemaphoreTryWait(s))
        return true;
    struct timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(timeoutUs / 1000000);
    deadline.tv_nsec += static_cast<long>(timeoutUs % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    s->sleepers.fetch_add(1);
    for (;;) {
        if (SemaphoreTryWait(s)) {
            s->sleepers.fetch_sub(1);
            if (s->value.load() > 0)
                WakeOne(s);  // pass the wake on to another sleeper
            return true;
        }
        // A wake flagged for a sleeper that has since left must not hold back ours; a post
        // after this point sees the flag clear (or its unit is found by the check below).
        s->wakePending.store(0);
        if (s->value.load() > 0)
            continue;
        int error = FutexWaitUntil(&s->value, 0, deadline);
        // Whatever woke us is spent: the next post may wake again.
        s->wakePending.store(0);
        if (error == ETIMEDOUT) {
            s->sleepers.fetch_sub(1);
            return SemaphoreTryWait(s);
        }
    }
}

} // namespace zltp
