// Waking a thread out of a blocking wait when it is asked to stop.
//
// A thread class (XP::CThread, the frameworks' threads) owns one CWakeSlot, attaches it on
// its own thread and calls Wake when it is cancelled. A blocking wait on that thread holds
// a CWakeHook for its duration: Wake calls the hook (posting the semaphore or signalling
// the event waited on), so the wait returns and the thread's loop sees its stop flag. This
// works where the wake-up signal cannot: a worker that blocks SIGUSR1 (the SoC build), or
// a wait that signals do not end (a condition variable).
//
//   XP::CWakeHook hook(m_WakeUp);   // m_WakeUp: the XP::CSemaphore waited on
//   if (!hook.IsWoken())
//       m_WakeUp.Wait();
//
// On a thread without a slot a hook does nothing. Threads: the slot's own thread attaches,
// detaches and registers hooks; any thread calls Wake. The slot's lock orders the two, so a
// hook registered after Wake reports IsWoken instead of being missed. Hooks run under that
// lock and must only post or signal. No allocation.
#pragma once

#include "CUncopyable.h"

#include <mutex>

namespace XP {

class CEvent;
class CSemaphore;
class CWakeHook;

class CWakeSlot : private CUncopyable
{
public:
    CWakeSlot();
    ~CWakeSlot();

    // On the owning thread: its waits report to this slot until Detach.
    void Attach();
    void Detach();
    // Any thread: from now on the owning thread is to stop; the wait under way, if it holds
    // a hook, is woken.
    void Wake();
    bool IsWoken() const;

private:
    friend class CWakeHook;
    static CWakeSlot* Current();

    mutable std::mutex m_Lock; // guards m_Woken and m_Hook
    bool m_Woken;
    CWakeHook* m_Hook; // the innermost registered hook
};

class CWakeHook : private CUncopyable
{
public:
    typedef void (*Hook_t)(void* context);

    CWakeHook(Hook_t hook, void* context);
    explicit CWakeHook(CSemaphore& semaphore); // posts it
    explicit CWakeHook(CEvent& event);         // signals it
    ~CWakeHook();

    // True when the thread had already been asked to stop: the caller skips its wait.
    bool IsWoken() const { return m_Woken; }

private:
    friend class CWakeSlot;
    void Register();

    Hook_t m_HookFn;
    void* m_Context;
    CWakeSlot* m_Slot;
    CWakeHook* m_Outer; // the hook this one hides while it lives
    bool m_Woken;
};

} // namespace XP
