// Multicast list of functors of one signature returning nothing, for callbacks raised on one
// thread (a receive thread) while other threads subscribe and unsubscribe. Order and removal
// are CDelegate's: a call runs the subscribers oldest first; Unsubscribe removes the most
// recently added equal functor. Unlike CDelegate it is safe across threads, copies no functor
// per call, and it is quiescent: once Unsubscribe returns, the removed functor is neither
// running on another thread nor called again, so its object may be destroyed at once.
//
// How: a call reads an immutable snapshot of the entries inside a read section counted in
// one of two counters (the low bit of m_Epoch selects it). A writer publishes a new snapshot
// and marks the removed entry dead, then waits for a grace period: it flips the epoch twice
// and each time waits for the counter it left to drain, so every call that could still see
// the old snapshot has ended; then it frees the old snapshot and the dead entry. A call costs
// two atomic additions and a thread-local look-up; it never blocks.
//
// Changes from inside a call of the same list on the same thread do not wait (they cannot
// wait for themselves): the change is made and what it frees is kept until the next change
// made from outside a call, or the destructor. Subscribe and Unsubscribe from outside wait
// for the calls in progress on other threads to end, so a subscriber must not block on the
// thread that subscribes or unsubscribes.
//
// Threads: any thread calls, subscribes and unsubscribes; m_WriteLock serialises writers.
// The destructor must not race with a call (the owner stops its delivering thread first).
#pragma once

#include "CFunctor.h"
#include "CUncopyable.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace XP {

namespace INTERNAL {

// Lists being called on the current thread, innermost first (frames live on the stack).
struct CDeliveryFrame
{
    explicit CDeliveryFrame(const void* list);
    ~CDeliveryFrame();
    static bool IsDelivering(const void* list);

    const void* m_List;
    CDeliveryFrame* m_Outer;
};

// Waits (spin, then yield, then sleep) until counter reads 0.
void WaitForZero(const std::atomic<unsigned int>& counter);

} // namespace INTERNAL

template <typename Signature>
class CSubscriberList;

template <typename... A>
class CSubscriberList<void(A...)> : private CUncopyable
{
public:
    typedef CFunctor<void(A...)> Functor_t;

    CSubscriberList() : m_Current(new Snapshot_t()), m_Epoch(0)
    {
        m_Readers[0].store(0);
        m_Readers[1].store(0);
    }

    ~CSubscriberList()
    {
        Snapshot_t* current = m_Current.load();
        for (Entry_t* e : *current)
            delete e;
        delete current;
        Reclaim();
    }

    // Adds functor after the others (no check for an equal one already present).
    void Subscribe(const Functor_t& functor)
    {
        std::lock_guard<std::mutex> guard(m_WriteLock);
        Snapshot_t* old = m_Current.load();
        Snapshot_t* next = new Snapshot_t(*old);
        next->push_back(new Entry_t(functor));
        m_Current.store(next);
        m_RetiredSnapshots.push_back(old);
        Settle();
    }

    // Removes the most recently added functor equal to functor, if any, and waits until no
    // other thread runs it. True when one was removed.
    bool Unsubscribe(const Functor_t& functor)
    {
        std::lock_guard<std::mutex> guard(m_WriteLock);
        Snapshot_t* old = m_Current.load();
        for (typename Snapshot_t::size_type i = old->size(); i-- > 0;) {
            Entry_t* e = (*old)[i];
            if (e->m_Functor == functor) {
                Snapshot_t* next = new Snapshot_t(*old);
                next->erase(next->begin() + static_cast<long>(i));
                e->m_Live.store(false);
                m_Current.store(next);
                m_RetiredSnapshots.push_back(old);
                m_RetiredEntries.push_back(e);
                Settle();
                return true;
            }
        }
        return false;
    }

    // Removes every functor, with Unsubscribe's guarantee for each.
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_WriteLock);
        Snapshot_t* old = m_Current.load();
        for (Entry_t* e : *old) {
            e->m_Live.store(false);
            m_RetiredEntries.push_back(e);
        }
        m_Current.store(new Snapshot_t());
        m_RetiredSnapshots.push_back(old);
        Settle();
    }

    CSubscriberList& operator+=(const Functor_t& functor)
    {
        Subscribe(functor);
        return *this;
    }
    CSubscriberList& operator-=(const Functor_t& functor)
    {
        Unsubscribe(functor);
        return *this;
    }

    // Calls every subscriber, oldest first, on the calling thread.
    void operator()(A... a) const
    {
        INTERNAL::CDeliveryFrame frame(this);
        unsigned int side = m_Epoch.load() & 1u;
        m_Readers[side].fetch_add(1);
        const Snapshot_t* s = m_Current.load();
        for (const Entry_t* e : *s) {
            if (e->m_Live.load(std::memory_order_acquire))
                e->m_Functor(a...);
        }
        m_Readers[side].fetch_sub(1, std::memory_order_release);
    }

    unsigned int GetSize() const
    {
        std::lock_guard<std::mutex> guard(m_WriteLock);
        return static_cast<unsigned int>(m_Current.load()->size());
    }
    bool IsEmpty() const { return GetSize() == 0; }

private:
    struct Entry_t
    {
        explicit Entry_t(const Functor_t& functor) : m_Functor(functor), m_Live(true) {}
        const Functor_t m_Functor;
        std::atomic<bool> m_Live;
    };
    typedef std::vector<Entry_t*> Snapshot_t;

    // Under m_WriteLock: from outside a call of this list, wait for a grace period and free
    // what was retired; from inside one, keep it for later.
    void Settle()
    {
        if (INTERNAL::CDeliveryFrame::IsDelivering(this))
            return;
        for (int pass = 0; pass < 2; ++pass) {
            unsigned int left = m_Epoch.fetch_add(1) & 1u;
            INTERNAL::WaitForZero(m_Readers[left]);
        }
        Reclaim();
    }

    void Reclaim()
    {
        for (Snapshot_t* s : m_RetiredSnapshots)
            delete s;
        m_RetiredSnapshots.clear();
        for (Entry_t* e : m_RetiredEntries)
            delete e;
        m_RetiredEntries.clear();
    }

    std::atomic<Snapshot_t*> m_Current;
    std::atomic<unsigned int> m_Epoch;
    mutable std::atomic<unsigned int> m_Readers[2];
    mutable std::mutex m_WriteLock;            // serialises writers; guards the retired lists
    std::vector<Snapshot_t*> m_RetiredSnapshots; // freed after the next grace period
    std::vector<Entry_t*> m_RetiredEntries;
};

} // namespace XP
