// Locks for critical sections of a few instructions (queue index moves, buffer slots):
// contenders spin briefly, then yield the processor, instead of sleeping in the kernel as a
// mutex does. An uncontended lock and unlock cost one atomic exchange and one store.
#pragma once

#include <atomic>
#include <cstdint>
#include <sched.h>

namespace zltp {

inline void SpinRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// Spins a little, then yields: call once per failed attempt.
inline void SpinWait(int& spins)
{
    if (++spins > 64) {
        sched_yield();
        spins = 0;
    } else {
        SpinRelax();
    }
}

class SpinLock {
public:
    void Lock()
    {
        int spins = 0;
        while (m_Locked.exchange(true, std::memory_order_acquire))
            while (m_Locked.load(std::memory_order_relaxed))
                SpinWait(spins);
    }
    void Unlock() { m_Locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_Locked{false};
};

// Readers share, a writer excludes all; for buffers written by one thread and read now and
// then by others. Writers are not preferred: readers are expected to be brief and rare.
class RwSpinLock {
public:
    void LockWrite()
    {
        int spins = 0;
        for (int32_t free = 0; !m_State.compare_exchange_weak(free, -1, std::memory_order_acquire,
                                                               std::memory_order_relaxed);
             free = 0)
            SpinWait(spins);
    }
    void UnlockWrite() { m_State.store(0, std::memory_order_release); }
    bool TryLockRead()
    {
        int32_t readers = m_State.load(std::memory_order_relaxed);
        while (readers >= 0)
            if (m_State.compare_exchange_weak(readers, readers + 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
                return true;
        return false;
    }
    void LockRead()
    {
        int spins = 0;
        while (!TryLockRead())
            SpinWait(spins);
    }
    void UnlockRead() { m_State.fetch_sub(1, std::memory_order_release); }

private:
    std::atomic<int32_t> m_State{0};  // readers, or -1 while a writer holds it
};

} // namespace zltp
