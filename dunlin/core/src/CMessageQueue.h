// Bounded ring-buffer queue with timed send and receive. Any number of senders and
// receivers; items come out in the order they went in, a sender never overwrites an unread
// element and a receiver never reads an empty slot.
//
// Hand-over cost: one short lock per item and no system call while the other side keeps
// up. A side that finds the ring empty (or full) first spins for a few microseconds on the
// item count, since the other side usually answers within that; only then does it sleep
// on a condition variable, and the other side wakes it only when someone sleeps there.
// Timed waits count on the monotonic raw clock (XP::Time), like the library's other waits.
// m_Lock guards the ring, its indices and the sleeper counts; m_Count is also read without
// it while spinning.
#pragma once

#include "Time.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace XP {

template <typename T>
class CMessageQueue
{
public:
    // capacity: at least 1.
    explicit CMessageQueue(unsigned int capacity)
        : m_Capacity(capacity < 1 ? 1 : capacity), m_Ring(m_Capacity)
    {
    }

    virtual ~CMessageQueue() {}

    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Waits at most ms milliseconds for a free slot (0: does not wait).
    bool Send(const T& item, unsigned int ms)
    {
        const uint64_t start = ms > 0 ? Time::GetTicks1M() : 0;
        if (ms > 0 && m_Count.load(std::memory_order_relaxed) >= m_Capacity)
            Spin(start, ms, [this] { return m_Count.load(std::memory_order_relaxed) < m_Capacity; });
        std::unique_lock<std::mutex> lock(m_Lock);
        if (m_Count.load(std::memory_order_relaxed) >= m_Capacity) {
            if (ms == 0)
                return false;
            ++m_SendersAsleep;
            bool room = Sleep(lock, m_NotFull, start, ms,
                              [this] { return m_Count.load(std::memory_order_relaxed) < m_Capacity; });
            --m_SendersAsleep;
            if (!room)
                return false;
        }
        m_Ring[m_WriteIndex] = item;
        m_WriteIndex = m_WriteIndex + 1 == m_Capacity ? 0 : m_WriteIndex + 1;
        m_Count.store(m_Count.load(std::memory_order_relaxed) + 1, std::memory_order_release);
        const bool wake = m_ReceiversAsleep > 0;
        lock.unlock();
        if (wake)
            m_NotEmpty.notify_one();
        return true;
    }

    // Waits at most ms milliseconds for an item (0: does not wait).
    bool Receive(T& item, unsigned int ms)
    {
        const uint64_t start = ms > 0 ? Time::GetTicks1M() : 0;
        if (ms > 0 && m_Count.load(std::memory_order_relaxed) == 0)
            Spin(start, ms, [this] { return m_Count.load(std::memory_order_relaxed) != 0; });
        std::unique_lock<std::mutex> lock(m_Lock);
        if (m_Count.load(std::memory_order_relaxed) == 0) {
            if (ms == 0)
                return false;
            ++m_ReceiversAsleep;
            bool filled =
                Sleep(lock, m_NotEmpty, start, ms, [this] { return m_Count.load(std::memory_order_relaxed) != 0; });
            --m_ReceiversAsleep;
            if (!filled)
                return false;
        }
        // Moved out rather than copied (no reference-count traffic for shared buffers);
        // the slot is reset so that it releases what it held.
        item = std::move(m_Ring[m_ReadIndex]);
        m_Ring[m_ReadIndex] = T();
        m_ReadIndex = m_ReadIndex + 1 == m_Capacity ? 0 : m_ReadIndex + 1;
        m_Count.store(m_Count.load(std::memory_order_relaxed) - 1, std::memory_order_release);
        const bool wake = m_SendersAsleep > 0;
        lock.unlock();
        if (wake)
            m_NotFull.notify_one();
        return true;
    }

    unsigned int GetMessageCount() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Count.load(std::memory_order_relaxed);
    }

    // Drops what is queued; the dropped slots release what they held.
    void Clear()
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (unsigned int n = m_Count.load(std::memory_order_relaxed); n > 0; --n) {
            m_Ring[m_ReadIndex] = T();
            m_ReadIndex = m_ReadIndex + 1 == m_Capacity ? 0 : m_ReadIndex + 1;
        }
        m_Count.store(0, std::memory_order_release);
        const bool wake = m_SendersAsleep > 0;
        lock.unlock();
        if (wake)
            m_NotFull.notify_all();
    }

private:
    // How long a side spins before it sleeps: about one hand-over of a busy peer.
    static constexpr uint64_t SpinUs = 20;

    static void CpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__ARM_ARCH) && __ARM_ARCH >= 7)
        asm volatile("yield");
#endif
    }

    template <typename Ready>
    static void Spin(uint64_t start, unsigned int ms, Ready ready)
    {
        const uint64_t limit = static_cast<uint64_t>(ms) * 1000u;
        const uint64_t spin = limit < SpinUs ? limit : SpinUs;
        for (unsigned int i = 1;; ++i) {
            if (ready())
                return;
            CpuRelax();
            if (i % 16 == 0 && Time::GetTicks1M() - start >= spin)
                return;
        }
    }

    // Sleeps until ready() or until ms milliseconds after start; true when ready.
    template <typename Ready>
    static bool Sleep(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint64_t start,
                      unsigned int ms, Ready ready)
    {
        const uint64_t limit = static_cast<uint64_t>(ms) * 1000u;
        while (!ready()) {
            const uint64_t elapsed = Time::GetTicks1M() - start;
            if (elapsed >= limit)
                return false;
            cv.wait_for(lock, std::chrono::microseconds(limit - elapsed));
        }
        return true;
    }

    const unsigned int m_Capacity;
    mutable std::mutex m_Lock;
    std::condition_variable m_NotEmpty;
    std::condition_variable m_NotFull;
    std::vector<T> m_Ring;
    unsigned int m_WriteIndex = 0;
    unsigned int m_ReadIndex = 0;
    std::atomic<unsigned int> m_Count{0};
    unsigned int m_SendersAsleep = 0;
    unsigned int m_ReceiversAsleep = 0;
};

} // namespace XP
