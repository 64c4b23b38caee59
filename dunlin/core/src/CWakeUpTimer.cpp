// Wake-up timer thread. Many changes between two turns cost one semaphore post: the thread
// clears the changed flag at the start of each turn and re-reads the earliest event.
#include "CWakeUpTimer.h"

#include "CMutexLock.h"
#include "CWakeHook.h"
#include "MyPrintf.h"
#include "Time.h"

#include <limits>

#include <unistd.h>

namespace XP {

CWakeUpTimer::CWakeUpTimer(int priority)
    : CThread(INTERNAL::GetFunctorFactory(&CWakeUpTimer::ProcessEvents).Bind<&CWakeUpTimer::ProcessEvents>(this),
              "XP-CWakeUpTimer", priority),
      m_Changed(true), m_Quit(false), m_LastId(0), m_Lock(nullptr), m_WakeUp(0), m_Firing(0),
      m_FiringRetimed(false)
{
    Run();
}

CWakeUpTimer::~CWakeUpTimer()
{
    // Where the wake-up signal interrupts nothing (Android) the thread could sit in its
    // untimed wait for ever: let the body return false so that it parks, where Cancel
    // releases it.
    m_Quit.store(true);
    m_WakeUp.Signal();
    Cancel();
    CMutexLock lock(m_Lock);
    for (IdSet_t::iterator it = m_Events.begin(); it != m_Events.end(); ++it)
        delete *it;
    m_Events.clear();
    m_Pending.clear();
}

void CWakeUpTimer::SignalChange()
{
    bool expected = false;
    if (m_Changed.compare_exchange_strong(expected, true))
        m_WakeUp.Signal();
}

unsigned int CWakeUpTimer::NextId()
{
    if (m_Events.size() >= std::numeric_limits<unsigned int>::max() - 1u ||
        m_Events.size() >= m_Events.max_size())
        return 0;
    unsigned int id = m_LastId;
    for (;;) {
        ++id;
        if (id != 0 && !Find(id))
            break;
    }
    m_LastId = id;
    return id;
}

CWakeUpTimer::EventData_t* CWakeUpTimer::Find(unsigned int id)
{
    EventData_t key{};
    key.id = id;
    IdSet_t::iterator it = m_Events.find(&key);
    return it == m_Events.end() ? nullptr : *it;
}

bool CWakeUpTimer::CreateEvent(IProcessRequests* target, unsigned int ms, unsigned int& id, bool repeat)
{
    if (!target)
        return false;
    unsigned int newId = NextId();
    if (newId == 0)
        return false;
    EventData_t* event = new EventData_t;
    event->target = target;
    event->due = Time::GetUptime() + ms;
    event->interval = ms;
    event->id = newId;
    event->repeat = repeat;
    m_Events.insert(event);
    m_Pending.insert(event);
    id = newId;
    return true;
}

void CWakeUpTimer::DeleteEvent(EventData_t* event)
{
    m_Pending.erase(event);
    m_Events.erase(event);
    delete event;
}

bool CWakeUpTimer::AddEvent(IProcessRequests* target, unsigned int ms, unsigned int& id, bool repeat)
{
    CMutexLock lock(m_Lock);
    if (!CreateEvent(target, ms, id, repeat))
        return false;
    SignalChange();
    return true;
}

bool CWakeUpTimer::UpdateEvent(unsigned int& id, unsigned int ms, bool repeat)
{
    CMutexLock lock(m_Lock);
    EventData_t* event = Find(id);
    if (!event) {
        id = 0;
        return false;
    }
    m_Pending.erase(event);
    event->due = Time::GetUptime() + ms;
    event->interval = ms;
    event->repeat = repeat;
    m_Pending.insert(event);
    if (event->id == m_Firing)
        m_FiringRetimed = true;
    SignalChange();
    return true;
}

bool CWakeUpTimer::AddOrUpdateEvent(IProcessRequests* target, unsigned int ms, unsigned int& id, bool repeat)
{
    CMutexLock lock(m_Lock);
    EventData_t* event = Find(id);
    if (event)
        DeleteEvent(event);
    if (!CreateEvent(target, ms, id, repeat))
        return false;
    SignalChange();
    return true;
}

bool CWakeUpTimer::RemoveEvent(unsigned int& id)
{
    CMutexLock lock(m_Lock);
    EventData_t* event = Find(id);
    id = 0;
    if (!event)
        return false;
    DeleteEvent(event);
    SignalChange();
    return true;
}

bool CWakeUpTimer::RemoveEventAndWait(unsigned int& id)
{
    const unsigned int removed = id;
    const bool found = RemoveEvent(id);
    // A call under way holds its target until it returns; poll as the library's timed
    // waits do (1 us doubling to 1 ms): removals are rare and calls short.
    unsigned int step = 1;
    for (;;) {
        {
            CMutexLock lock(m_Lock);
            if (removed == 0 || m_Firing != removed || m_TimerThread == std::this_thread::get_id())
                return found;
        }
        usleep(step);
        step = step < 1000 ? step * 2 : 1000;
    }
}

bool CWakeUpTimer::ProcessEvents()
{
    if (m_Quit.load())
        return false;
    m_Lock.Lock();
    m_Changed.store(false);
    // Cancel posts the semaphore, as a change would.
    CWakeHook hook(m_WakeUp);
    if (hook.IsWoken()) {
        m_Lock.Unlock();
        return true;
    }
    if (m_Pending.empty()) {
        m_Lock.Unlock();
        m_WakeUp.Wait();
        return true;
    }
    EventData_t earliest = **m_Pending.begin();
    m_Lock.Unlock();

    uint64_t now = Time::GetUptime();
    uint64_t wait = earliest.due > now ? earliest.due - now : 0;
    if (m_WakeUp.Wait(static_cast<unsigned int>(wait)))
        return true;
    if (Time::GetUptime() < earliest.due)
        return true;

    {
        CMutexLock lock(m_Lock);
        // Removed or re-timed while the wait ran out: its target may be gone already.
        EventData_t* current = Find(earliest.id);
        if (!current || current->target != earliest.target || current->due > Time::GetUptime())
            return true;
        m_Firing = earliest.id;
        m_FiringRetimed = false;
        m_TimerThread = std::this_thread::get_id();
    }
    try {
        earliest.target->ProcessRequest(earliest.id);
    } catch (...) {
        MyPrintf("XP::CWakeUpTimer Event #%u removed due to unhandled exception!", earliest.id);
        unsigned int id = earliest.id;
        RemoveEvent(id);
        CMutexLock lock(m_Lock);
        m_Firing = 0;
        return true;
    }

    CMutexLock lock(m_Lock);
    // An event its own call re-timed (a one-shot target re-arming itself) keeps the
    // timing it was given: deleting or re-timing it here would lose that request.
    const bool retimed = m_FiringRetimed;
    m_Firing = 0;
    EventData_t* event = retimed ? nullptr : Find(earliest.id);
    if (event) {
        if (event->repeat) {
            m_Pending.erase(event);
            event->due = Time::GetUptime() + event->interval;
            m_Pending.insert(event);
        } else {
            DeleteEvent(event);
        }
    }
    return true;
}

} // namespace XP
