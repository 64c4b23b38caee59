// Counting semaphore on a futex, with waits timed on the monotonic clock. A post wakes a
// sleeper only when none is already being woken, so a producer streaming entries to a
// consumer that has just been woken makes no further system calls; a woken taker passes the
// wake on when units and sleepers remain. Any thread may post or wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace zltp {

struct Semaphore {
    std::atomic<int32_t> value;       // units available; the futex word
    std::atomic<int32_t> sleepers;    // takers between registering and leaving the wait
    std::atomic<int32_t> wakePending; // a wake was sent and no sleeper has run since
};

void SemaphoreInit(Semaphore* semaphore, int32_t value);
void SemaphorePost(Semaphore* semaphore, int32_t n = 1);
// Takes one unit if there is one at once.
bool SemaphoreTryWait(Semaphore* semaphore);
// Takes one unit, waiting up to timeoutUs (signals do not end the wait); false on time-out.
bool SemaphoreWait(Semaphore* semaphore, uint32_t timeoutUs);

} // namespace zltp
