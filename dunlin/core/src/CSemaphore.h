// Counting semaphore (unnamed, process-private) with an untimed, a polling timed and a
// non-blocking wait. Any thread; Signal is safe in a signal handler.
#pragma once

#include "CScopedPtr.h"

namespace XP {

class CSemaphore
{
public:
    struct Handle_t;

#if defined(XP_ANDROID)
    static const unsigned int MaxCount = 32767u;
#else
    static const unsigned int MaxCount = 2147483647u;
#endif

    // A count above MaxCount, or a semaphore that cannot be made, ends the process.
    explicit CSemaphore(unsigned int count);
    ~CSemaphore();

    CSemaphore(const CSemaphore&) = delete;
    CSemaphore& operator=(const CSemaphore&) = delete;

    bool Wait();                // false when interrupted by a signal
    bool Wait(unsigned int ms); // polls: sleeps 1 us doubling to 10 ms on the monotonic raw clock
    bool TryWait();
    bool Signal();

private:
    CScopedPtr<Handle_t> m_Handle;
};

} // namespace XP
