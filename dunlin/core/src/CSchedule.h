// Time-driven jobs: components add jobs (a functor, an interval in ms, once or repeating)
// from any thread; one thread of the owner calls ProcessSchedule in a loop, which runs each
// job when due, outside the lock. A repeating job is re-armed from its previous trigger, so
// it keeps its phase and catches up after a stall. The lock guards the queue; the cancelled
// flag of a job is atomic and read by the processing thread under the lock, and again under
// the job's run lock just before the job runs (held while it runs), so CancelAndWait can
// wait for a run under way.
#pragma once

#include "CFunctor.h"
#include "CMutex.h"
#include "CSemaphore.h"
#include "CSharedPtr.h"
#include "CUncopyable.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <queue>
#include <vector>

namespace XP {

class CSchedule : private CUncopyable
{
public:
    // Handle of one job; copies share the job record, so a job cancelled through any copy
    // is cancelled for all. Dropping a handle does not cancel its job.
    class CEvent
    {
    public:
        struct Event_t
        {
            Event_t() : period(0), trigger(0), repeat(false), cancelled(true) {}
            CFunctor<void()> job;
            uint64_t period;  // ns
            uint64_t trigger; // ns of Time::GetTicks1G
            bool repeat;
            std::atomic<bool> cancelled;
            std::recursive_mutex running; // held while the job runs
        };

        // A record that is already cancelled.
        CEvent();
        CEvent(const CFunctor<void()>& job, unsigned int ms, bool repeat);

        // The job does not start again; a run under way goes on.
        void Cancel();
        // Cancels, then waits for a run under way on another thread to end: afterwards the
        // job never runs again, so its owner may free what it touches. From inside the job
        // itself it does not wait (the run under way is the caller's own).
        void CancelAndWait();
        bool IsCancelled() const;

        // The later trigger compares less, so the max-heap has the earliest job on top.
        bool operator<(const CEvent& other) const;

        // Whole ms until the trigger, rounded down (less than 1 ms away counts as due).
        unsigned int GetTriggerDelay() const;
        void Execute() const;
        // Adds the period to the previous trigger; false for a one-shot job.
        bool Reschedule();

        uint64_t GetTrigger() const;

    private:
        CSharedPtr<Event_t> m_Event;
    };

    CSchedule() : m_Lock(nullptr), m_WakeUp(0) {}
    ~CSchedule() {}

    CEvent AddEvent(const CFunctor<void()>& job, unsigned int ms, bool repeat);

    // One step; always true so that it can serve as a thread body.
    bool ProcessSchedule();

    unsigned int GetEventCount() const;

private:
    mutable CMutex m_Lock;
    CSemaphore m_WakeUp;
    std::priority_queue<CEvent, std::vector<CEvent> > m_Queue;
};

} // namespace XP
