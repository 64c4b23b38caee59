// Bounded ring-buffer queue with timed send and receive. Any number of senders and
// receivers; items come out in the order they went in, a sender never overwrites an unread
// element and a receiver never reads an empty slot.
//
// The ring takes no lock: each slot carries a sequence number that says whose turn it is
// (a sender's at position p when it equals 2p, a receiver's when it equals 2p + 1; doubled
// so that a ring of one slot tells a full slot from the next free one), and a
// side claims a position by advancing its counter with a compare-and-swap; the two
// counters sit on cache lines of their own. A side that finds the ring empty (or full)
// spins for a few microseconds, since the other side usually answers within that, and only
// then sleeps on a condition variable; the other side takes the lock to wake it only when
// a sleeper is counted (the counts and the slots' sequence numbers are written and read
// sequentially consistent, so either the sleeper sees the new item or the other side sees
// the sleeper).
// Timed waits count on the monotonic raw clock (XP::Time), like the library's other waits.
#pragma once

#include "Time.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

namespace XP {

template <typename T>
class CMessageQueue
{
public:
    // capacity: at least 1.
    explicit CMessageQueue(unsigned int capacity)
        : m_Capacity(capacity < 1 ? 1 : capacity), m_Slots(new Slot[m_Capacity])
    {
        for (unsigned int i = 0; i < m_Capacity; ++i)
            m_Slots[i].seq.store(2 * uint64_t(i), std::memory_order_relaxed);
    }

    virtual ~CMessageQueue() {}

    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Waits at most ms milliseconds for a free slot (0: does not wait).
    bool Send(const T& item, unsigned int ms)
    {
        if (!TrySend(item)) {
            if (ms == 0)
                return false;
            const uint64_t start = Time::GetTicks1M();
            if (!Spin(start, ms, [&] { return TrySend(item); })
                && !Sleep(m_NotFull, m_SendersAsleep, start, ms, [&] { return TrySend(item); }))
                return false;
        }
        Wake(m_NotEmpty, m_ReceiversAsleep);
        return true;
    }

    // Waits at most ms milliseconds for an item (0: does not wait).
    bool Receive(T& item, unsigned int ms)
    {
        if (!TryReceive(item)) {
            if (ms == 0)
                return false;
            const uint64_t start = Time::GetTicks1M();
            if (!Spin(start, ms, [&] { return TryReceive(item); })
                && !Sleep(m_NotEmpty, m_ReceiversAsleep, start, ms, [&] { return TryReceive(item); }))
                return false;
        }
        Wake(m_NotFull, m_SendersAsleep);
        return true;
    }

    // Items queued at the moment of the call.
    unsigned int GetMessageCount() const
    {
        for (;;) {
            const uint64_t out = m_ReceivePos.value.load(std::memory_order_seq_cst);
            const uint64_t in = m_SendPos.value.load(std::memory_order_seq_cst);
            if (m_ReceivePos.value.load(std::memory_order_seq_cst) != out)
                continue; // a receiver moved meanwhile: look again
            // A position claimed but not yet filled or emptied counts as taken.
            return in > out ? static_cast<unsigned int>(in - out < m_Capacity ? in - out : m_Capacity) : 0u;
        }
    }

    // Drops what is queued; the dropped slots release what they held.
    void Clear()
    {
        T dropped;
        unsigned int n = 0;
        while (TryReceive(dropped)) {
            dropped = T();
            ++n;
        }
        if (n > 0)
            Wake(m_NotFull, m_SendersAsleep, true);
    }

private:
    // How long a side spins before it sleeps: about one hand-over of a busy peer.
    static constexpr uint64_t SpinUs = 20;
    static constexpr std::size_t CacheLine = 64;

    struct Slot
    {
        std::atomic<uint64_t> seq{0};
        T item{};
    };

    struct alignas(CacheLine) Counter
    {
        std::atomic<uint64_t> value{0};
    };

    bool TrySend(const T& item)
    {
        uint64_t pos = m_SendPos.value.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_Slots[pos % m_Capacity];
            const uint64_t seq = slot.seq.load(std::memory_order_seq_cst);
            if (seq == 2 * pos) {
                if (m_SendPos.value.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                                          std::memory_order_relaxed)) {
                    slot.item = item;
                    slot.seq.store(2 * pos + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (seq < 2 * pos) {
                return false; // full: the slot still holds an item of the previous round
            } else {
                pos = m_SendPos.value.load(std::memory_order_relaxed);
            }
        }
    }

    bool TryReceive(T& item)
    {
        uint64_t pos = m_ReceivePos.value.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_Slots[pos % m_Capacity];
            const uint64_t seq = slot.seq.load(std::memory_order_seq_cst);
            if (seq == 2 * pos + 1) {
                if (m_ReceivePos.value.compare_exchange_weak(pos, pos + 1, std::memory_order_seq_cst,
                                                             std::memory_order_relaxed)) {
                    // Moved out rather than copied (no reference-count traffic for shared
                    // buffers); the slot is reset so that it releases what it held.
                    item = std::move(slot.item);
                    slot.item = T();
                    slot.seq.store(2 * (pos + m_Capacity), std::memory_order_seq_cst);
                    return true;
                }
            } else if (seq < 2 * pos + 1) {
                return false; // empty (or the item at pos is still being written)
            } else {
                pos = m_ReceivePos.value.load(std::memory_order_relaxed);
            }
        }
    }

    static void CpuRelax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__) || (defined(__ARM_ARCH) && __ARM_ARCH >= 7)
        asm volatile("yield");
#endif
    }

    template <typename Try>
    static bool Spin(uint64_t start, unsigned int ms, Try attempt)
    {
        const uint64_t limit = static_cast<uint64_t>(ms) * 1000u;
        const uint64_t spin = limit < SpinUs ? limit : SpinUs;
        for (unsigned int i = 1;; ++i) {
            if (attempt())
                return true;
            CpuRelax();
            if (i % 16 == 0 && Time::GetTicks1M() - start >= spin)
                return false;
        }
    }

    // Counts itself asleep, then tries again under the lock before each wait: a side that
    // completes after that sees the count and wakes it under the same lock.
    template <typename Try>
    bool Sleep(std::condition_variable& cv, std::atomic<unsigned int>& asleep, uint64_t start, unsigned int ms,
               Try attempt)
    {
        const uint64_t limit = static_cast<uint64_t>(ms) * 1000u;
        std::unique_lock<std::mutex> lock(m_Lock);
        asleep.fetch_add(1, std::memory_order_seq_cst);
        bool done = false;
        for (;;) {
            if (attempt()) {
                done = true;
                break;
            }
            const uint64_t elapsed = Time::GetTicks1M() - start;
            if (elapsed >= limit)
                break;
            cv.wait_for(lock, std::chrono::microseconds(limit - elapsed));
        }
        asleep.fetch_sub(1, std::memory_order_seq_cst);
        return done;
    }

    void Wake(std::condition_variable& cv, std::atomic<unsigned int>& asleep, bool all = false)
    {
        if (asleep.load(std::memory_order_seq_cst) == 0)
            return;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
        }
        if (all)
            cv.notify_all();
        else
            cv.notify_one();
    }

    const unsigned int m_Capacity;
    std::unique_ptr<Slot[]> m_Slots;
    Counter m_SendPos;
    Counter m_ReceivePos;
    std::mutex m_Lock; // only for sleeping and waking
    std::condition_variable m_NotEmpty;
    std::condition_variable m_NotFull;
    std::atomic<unsigned int> m_SendersAsleep{0};
    std::atomic<unsigned int> m_ReceiversAsleep{0};
};

} // namespace XP
