// Unbounded (or size-limited) FIFO with a timed dequeue. Any number of producers and
// consumers; a producer never blocks. The lock guards the elements; the item semaphore
// counts queued elements (Clear leaves its count, so later Dequeues may find nothing).
#pragma once

#include "CMutex.h"
#include "CMutexLock.h"
#include "CSemaphore.h"

#include <cstddef>
#include <deque>
#include <utility>

namespace XP {

template <typename T>
class CMsgQ
{
public:
    CMsgQ() : m_Lock("CMsgQ"), m_Items(0), m_Limit(-1) {}
    // A limit below 1 means no limit.
    explicit CMsgQ(int limit) : m_Lock("CMsgQ"), m_Items(0), m_Limit(limit) {}
    virtual ~CMsgQ() {}

    bool Enqueue(const T& item)
    {
        m_Lock.Lock();
        if (m_Limit >= 1 && m_Queue.size() >= static_cast<std::size_t>(m_Limit)) {
            m_Lock.Unlock();
            return false;
        }
        m_Queue.push_back(item);
        m_Lock.Unlock();
        m_Items.Signal();
        return true;
    }

    bool Dequeue(unsigned int ms, T& item)
    {
        if (!m_Items.Wait(ms))
            return false;
        CMutexLock lock(m_Lock);
        if (m_Queue.empty())
            return false;
        item = std::move(m_Queue.front());
        m_Queue.pop_front();
        return true;
    }

    void Clear()
    {
        CMutexLock lock(m_Lock);
        m_Queue.clear();
    }

private:
    mutable CMutex m_Lock;
    CSemaphore m_Items;
    int m_Limit;
    std::deque<T> m_Queue;
};

} // namespace XP
