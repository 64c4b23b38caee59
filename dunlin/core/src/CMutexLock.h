// Scoped lock: locks in the constructor, unlocks in the destructor. Not copyable.
#pragma once

#include "CMutex.h"
#include "CUncopyable.h"

namespace XP {

class CMutexLock : private CUncopyable
{
public:
    explicit CMutexLock(CMutex& mutex) : m_Mutex(mutex) { m_Mutex.Lock(); }
    ~CMutexLock() { m_Mutex.Unlock(); }

private:
    CMutex& m_Mutex;
};

} // namespace XP
