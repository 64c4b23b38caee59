// Recursive mutex: the same thread may lock it again and unlocks it as often. Any thread.
#pragma once

#include "CScopedPtr.h"

namespace XP {

class CMutex
{
public:
    struct Handle_t;

    // The name is accepted for diagnostics by callers and not used.
    explicit CMutex(const char* name = nullptr);
    virtual ~CMutex();

    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void Lock();
    void Unlock();
    bool TryLock();

private:
    CScopedPtr<Handle_t> m_Handle;
};

} // namespace XP
