// Manual- or auto-reset event on a condition variable. Any thread; the event's own mutex
// guards the signalled flag. Timed waits run on the monotonic clock, so setting the wall
// clock (the date/time service does) neither shortens nor stretches them.
#pragma once

#include "CScopedPtr.h"

namespace XP {

class CEvent
{
public:
    struct Handle_t;

    static const unsigned int Infinite = 0xFFFFFFFFu;
    static const int Signalled = 0;
    static const int TimedOut = 258;

    CEvent(bool manualReset, bool initiallySignalled);
    virtual ~CEvent();

    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;

    void Signal();
    void NonSignal();
    int Wait();                // Wait(Infinite)
    int Wait(unsigned int ms); // 0 when signalled, 258 on time-out or failure

private:
    CScopedPtr<Handle_t> m_Handle;
};

} // namespace XP
