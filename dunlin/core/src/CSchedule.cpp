// Schedule jobs and the processing step. Threads: AddEvent/Cancel/GetEventCount from any
// thread; ProcessSchedule on the owner's one processing thread.
#include "CSchedule.h"

#include "CMutexLock.h"
#include "CWakeHook.h"
#include "Time.h"

namespace XP {

CSchedule::CEvent::CEvent() : m_Event(new Event_t) {}

CSchedule::CEvent::CEvent(const CFunctor<void()>& job, unsigned int ms, bool repeat) : m_Event(new Event_t)
{
    m_Event->job = job;
    // Widened before multiplying, since 32 bits would wrap above 4294 ms: 5000 ms is 5000000000
    // ns.
    m_Event->period = static_cast<uint64_t>(ms) * 1000000u;
    m_Event->trigger = Time::GetTicks1G() + m_Event->period;
    m_Event->repeat = repeat;
    m_Event->cancelled.store(false);
}

void CSchedule::CEvent::Cancel()
{
    m_Event->cancelled.store(true);
}

void CSchedule::CEvent::CancelAndWait()
{
    m_Event->cancelled.store(true);
    // The flag is set before this lock, so a run that gets the lock later sees it and skips the
    // job.
    std::lock_guard<std::recursive_mutex> wait(m_Event->running);
}

bool CSchedule::CEvent::IsCancelled() const
{
    return m_Event->cancelled.load();
}

bool CSchedule::CEvent::operator<(const CEvent& other) const
{
    return m_Event->trigger > other.m_Event->trigger;
}

unsigned int CSchedule::CEvent::GetTriggerDelay() const
{
    uint64_t now = Time::GetTicks1G();
    // The subtraction below is unsigned, so a trigger already past would wrap to a huge delay.
    if (m_Event->trigger < now)
        return 0;
    return static_cast<unsigned int>((m_Event->trigger - now) / 1000000u);
}

void CSchedule::CEvent::Execute() const
{
    std::lock_guard<std::recursive_mutex> run(m_Event->running);
    if (!m_Event->cancelled.load()) // cancelled since the processing thread took it
        m_Event->job();
}

bool CSchedule::CEvent::Reschedule()
{
    if (!m_Event->repeat)
        return false;
    // A 100 ms job due at 1000 ms but reached at 1350 is next due at 1100, then 1200 and 1300,
    // without pauses.
    m_Event->trigger += m_Event->period;
    return true;
}

uint64_t CSchedule::CEvent::GetTrigger() const
{
    return m_Event->trigger;
}

CSchedule::CEvent CSchedule::AddEvent(const CFunctor<void()>& job, unsigned int ms, bool repeat)
{
    CEvent event(job, ms, repeat);
    CMutexLock lock(m_Lock);
    m_Queue.push(event);
    // Ends a wait for a later trigger, so the next step looks at the top again.
    m_WakeUp.Signal();
    return event;
}

bool CSchedule::ProcessSchedule()
{
    m_Lock.Lock();
    // Drops cancelled jobs only from the top; deeper ones stay until they surface.
    while (!m_Queue.empty() && m_Queue.top().IsCancelled())
        m_Queue.pop();
    if (m_Queue.empty()) {
        m_Lock.Unlock();
        // Cancelling the processing thread posts the semaphore: no job need come.
        CWakeHook hook(m_WakeUp);
        if (!hook.IsWoken())
            m_WakeUp.Wait();
        return true;
    }
    CEvent top = m_Queue.top();
    unsigned int delay = top.GetTriggerDelay();
    // Runs nothing after the wait: an earlier job may have arrived, so the next call chooses
    // afresh.
    if (delay > 0) {
        m_Lock.Unlock();
        CWakeHook hook(m_WakeUp);
        if (!hook.IsWoken())
            m_WakeUp.Wait(delay);
        return true;
    }
    // Popped before Reschedule changes the trigger, because the heap does not reorder an element
    // changed in place.
    m_Queue.pop();
    if (top.Reschedule())
        m_Queue.push(top);
    m_Lock.Unlock();
    top.Execute();
    return true;
}

unsigned int CSchedule::GetEventCount() const
{
    CMutexLock lock(m_Lock);
    // Includes cancelled jobs not yet dropped, but not a one-shot job already taken to run.
    return static_cast<unsigned int>(m_Queue.size());
}

} // namespace XP
