// Bounded ring-buffer queue with timed send and receive. Any number of senders and
// receivers: the free-slot and filled-slot semaphores bound the ring (a sender never
// overwrites an unread element, a receiver never reads an empty slot); the lock guards the
// ring and indices; waits are CSemaphore polling waits, outside the lock.
#pragma once

#include "CMutex.h"
#include "CMutexLock.h"
#include "CSemaphore.h"

#include <utility>
#include <vector>

namespace XP {

template <typename T>
class CMessageQueue
{
public:
    // capacity: at least 1 and within the semaphore maximum.
    explicit CMessageQueue(unsigned int capacity)
        : m_Lock("CMessageQueue"), m_FreeSlots(capacity < 1 ? 1 : capacity), m_FilledSlots(0),
          m_Ring(capacity < 1 ? 1 : capacity), m_WriteIndex(0), m_ReadIndex(0),
          m_Capacity(capacity < 1 ? 1 : capacity), m_Count(0)
    {
    }

    virtual ~CMessageQueue() {}

    bool Send(const T& item, unsigned int ms)
    {
        if (!m_FreeSlots.Wait(ms))
            return false;
        {
            CMutexLock lock(m_Lock);
            m_Ring[m_WriteIndex] = item;
            m_WriteIndex = (m_WriteIndex + 1) % m_Capacity;
            ++m_Count;
        }
        m_FilledSlots.Signal();
        return true;
    }

    bool Receive(T& item, unsigned int ms)
    {
        if (!m_FilledSlots.Wait(ms))
            return false;
        {
            CMutexLock lock(m_Lock);
            // Moved out rather than copied (no reference-count traffic for shared buffers);
            // the slot is reset so that it releases what it held.
            item = std::move(m_Ring[m_ReadIndex]);
            m_Ring[m_ReadIndex] = T();
            m_ReadIndex = (m_ReadIndex + 1) % m_Capacity;
            --m_Count;
        }
        m_FreeSlots.Signal();
        return true;
    }

    unsigned int GetMessageCount() const
    {
        CMutexLock lock(m_Lock);
        return m_Count;
    }

    // Drops what can be taken without waiting; the dropped slots keep their contents until
    // written again.
    void Clear()
    {
        unsigned int dropped = 0;
        while (m_FilledSlots.TryWait()) {
            CMutexLock lock(m_Lock);
            m_ReadIndex = (m_ReadIndex + 1) % m_Capacity;
            --m_Count;
            ++dropped;
        }
        for (unsigned int i = 0; i < dropped; ++i)
            m_FreeSlots.Signal();
    }

private:
    mutable CMutex m_Lock;
    CSemaphore m_FreeSlots;
    CSemaphore m_FilledSlots;
    std::vector<T> m_Ring;
    unsigned int m_WriteIndex;
    unsigned int m_ReadIndex;
    unsigned int m_Capacity;
    unsigned int m_Count;
};

} // namespace XP
