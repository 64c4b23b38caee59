// Event on a pthread condition variable whose clock is CLOCK_MONOTONIC.
#include "CEvent.h"

#include <pthread.h>
#include <time.h>

namespace XP {

// Holds the state of an event: one flag, the mutex that guards it and the condition variable that
// waiters sleep on. Signal sets the flag under the mutex and Wait tests it under the same mutex,
// so a signal sent before the wait starts is still seen. In auto-reset mode the waiter that
// succeeds clears the flag before it unlocks; in manual-reset mode the flag stays set until
// NonSignal.
struct CEvent::Handle_t
{
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool manualReset;
    bool signalled;
};

CEvent::CEvent(bool manualReset, bool initiallySignalled) : m_Handle(new Handle_t)
{
    pthread_mutex_init(&m_Handle->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock Wait reads for its deadline, because the timed wait compares the two.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_Handle->cond, &attr);
    pthread_condattr_destroy(&attr);
    m_Handle->manualReset = manualReset;
    m_Handle->signalled = initiallySignalled;
}

CEvent::~CEvent()
{
    pthread_cond_destroy(&m_Handle->cond);
    pthread_mutex_destroy(&m_Handle->mutex);
}

void CEvent::Signal()
{
    pthread_mutex_lock(&m_Handle->mutex);
    // Waking before the flag is set is harmless: a woken waiter needs the mutex, which is held
    // until the flag is true.
    if (m_Handle->manualReset)
        pthread_cond_broadcast(&m_Handle->cond);
    else
        pthread_cond_signal(&m_Handle->cond);
    m_Handle->signalled = true;
    pthread_mutex_unlock(&m_Handle->mutex);
}

void CEvent::NonSignal()
{
    pthread_mutex_lock(&m_Handle->mutex);
    m_Handle->signalled = false;
    pthread_mutex_unlock(&m_Handle->mutex);
}

int CEvent::Wait()
{
    return Wait(Infinite);
}

int CEvent::Wait(unsigned int ms)
{
    pthread_mutex_lock(&m_Handle->mutex);
    int result = 0;
    if (!m_Handle->signalled) {
        // A zero time-out only polls the flag; any nonzero result is reported as TimedOut.
        if (ms == 0) {
            result = -1;
        } else {
            // A wake-up alone proves nothing: it may be spurious, or another waiter may already
            // have consumed an auto-reset signal.
            do {
                if (ms == Infinite) {
                    result = pthread_cond_wait(&m_Handle->cond, &m_Handle->mutex);
                } else {
                    // The deadline is taken afresh before every wait, as it always was.
                    timespec deadline{};
                    clock_gettime(CLOCK_MONOTONIC, &deadline);
                    deadline.tv_sec += ms / 1000u;
                    deadline.tv_nsec += static_cast<long>(ms % 1000u) * 1000000L;
                    // Keeps the nanoseconds below one second. For 1500 ms from 0.7 s past a
                    // second, 1200000000 becomes 200000000 with a second carried.
                    if (deadline.tv_nsec >= 1000000000L) {
                        deadline.tv_sec += 1;
                        deadline.tv_nsec -= 1000000000L;
                    }
                    result = pthread_cond_timedwait(&m_Handle->cond, &m_Handle->mutex, &deadline);
                }
            } while (result == 0 && !m_Handle->signalled);
        }
    }
    // A wait that timed out leaves the flag alone, so no signal is consumed without being
    // reported.
    if (result == 0 && !m_Handle->manualReset)
        m_Handle->signalled = false;
    pthread_mutex_unlock(&m_Handle->mutex);
    return result == 0 ? Signalled : TimedOut;
}

} // namespace XP
