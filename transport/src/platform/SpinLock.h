// A lock for critical sections of a few instructions (queue index moves): contenders spin
// briefly, then yield the processor, instead of sleeping in the kernel as a mutex does.
#pragma once

#include <atomic>
#include <sched.h>

namespace zltp {

class SpinLock {
public:
    void Lock()
    {
        for (int spins = 0; m_Locked.exchange(true, std::memory_order_acquire); ++spins) {
            while (m_Locked.load(std::memory_order_relaxed)) {
                if (++spins > 64) {
                    sched_yield();
                    spins = 0;
                } else {
                    Relax();
                }
            }
        }
    }
    void Unlock() { m_Locked.store(false, std::memory_order_release); }

private:
    static void Relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
        __asm__ __volatile__("yield");
#endif
    }

    std::atomic<bool> m_Locked{false};
};

} // namespace zltp
