// Id-based timer thread "XP-CWakeUpTimer": calls IProcessRequests::ProcessRequest(id) after
// a delay, once or repeatedly (a repeating event is re-timed from the end of its call, so
// it drifts). Add/Update/Remove from any thread; the lock guards the two event sets, the id
// counter and the firing record; callbacks run on the timer thread without the lock.
#pragma once

#include "CMutex.h"
#include "CSemaphore.h"
#include "CThread.h"
#include "IProcessRequests.h"

#include <cstdint>
#include <set>
#include <thread>

namespace XP {

class CWakeUpTimer : public CThread
{
public:
    struct EventData_t
    {
        IProcessRequests* target;
        uint64_t due; // ms of Time::GetUptime
        unsigned int interval;
        unsigned int id;
        bool repeat;
    };

    explicit CWakeUpTimer(int priority);
    virtual ~CWakeUpTimer();

    bool AddEvent(IProcessRequests* target, unsigned int ms, unsigned int& id, bool repeat);
    bool UpdateEvent(unsigned int& id, unsigned int ms, bool repeat);
    bool AddOrUpdateEvent(IProcessRequests* target, unsigned int ms, unsigned int& id, bool repeat);
    bool RemoveEvent(unsigned int& id);
    // Removes, then waits for a call of the event under way on the timer thread to end:
    // afterwards its target is never called for it again and may go. From inside that
    // call (on the timer thread) it does not wait.
    bool RemoveEventAndWait(unsigned int& id);

private:
    struct ByTime
    {
        bool operator()(const EventData_t* a, const EventData_t* b) const
        {
            return a->due != b->due ? a->due < b->due : a->id < b->id;
        }
    };
    struct ById
    {
        bool operator()(const EventData_t* a, const EventData_t* b) const { return a->id < b->id; }
    };
    typedef std::set<EventData_t*, ByTime> TimeSet_t;
    typedef std::set<EventData_t*, ById> IdSet_t;

    bool ProcessEvents();
    void SignalChange();
    unsigned int NextId();
    EventData_t* Find(unsigned int id);
    bool CreateEvent(IProcessRequests* target, unsigned int ms, unsigned int& id, bool repeat);
    void DeleteEvent(EventData_t* event);

    std::atomic<bool> m_Changed;
    std::atomic<bool> m_Quit; // set by the destructor only
    unsigned int m_LastId;
    CMutex m_Lock;
    CSemaphore m_WakeUp;
    TimeSet_t m_Pending;
    IdSet_t m_Events;
    unsigned int m_Firing;  // id whose call is under way, 0 when none
    bool m_FiringRetimed;   // that event was re-timed by UpdateEvent during its call
    std::thread::id m_TimerThread; // the thread making the calls
};

} // namespace XP
