// Time-ordered event queue with its own thread (see PreciseScheduler.h).
#include "vireo/PreciseScheduler.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "Time.h"

namespace Vireo {

PreciseScheduler& PreciseScheduler::GetInstance() {
  static PreciseScheduler* const instance = new PreciseScheduler();  // never destroyed: outputs
  return *instance;                                                  // may schedule at exit
}

PreciseScheduler::PreciseScheduler(Clock_t clock, bool runThread, unsigned int capacity)
    : m_Clock(clock ? clock : Clock_t(&XP::Time::GetTicks1M)), m_Capacity(capacity ? capacity : 1) {
  m_Slots.resize(m_Capacity);
  m_FreeSlots.reserve(m_Capacity);
  for (unsigned int i = m_Capacity; i-- > 0;) m_FreeSlots.push_back(i);
  m_Heap.reserve(m_Capacity);
  if (runThread) m_Thread = std::thread(&PreciseScheduler::ThreadBody, this);
}

PreciseScheduler::~PreciseScheduler() {
  {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Quit = true;
  }
  m_Wake.notify_all();
  if (m_Thread.joinable()) m_Thread.join();
  // Whatever still waits runs now, late, so that no owner waits forever for it.
  uint64_t late = kOverflowLateness;
  for (Event_t& e : m_Heap) m_Slots[e.slot](late);
}

void PreciseScheduler::ScheduleEvent(Callback_t&& callback, uint64_t stamp) {
  uint64_t now = m_Clock();
  bool overflow = stamp > now + kHorizonUs;
  bool wake = false;
  if (!overflow) {
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_FreeSlots.empty() || m_Quit) {
      overflow = true;
    } else {
      unsigned int slot = m_FreeSlots.back();
      m_FreeSlots.pop_back();
      m_Slots[slot] = std::move(callback);
      // Only a sleeping thread needs a wake-up, and only for a new earliest event: an awake
      // one takes every due event before it sleeps again.
      wake = m_Sleeping && (m_Heap.empty() || stamp < m_Heap.front().stamp);
      m_Heap.push_back(Event_t{stamp, m_Sequence++, slot});
      std::push_heap(m_Heap.begin(), m_Heap.end(), &Later);
    }
    if (overflow) ++m_Overflows;
  } else {
    std::lock_guard<std::mutex> guard(m_Lock);
    ++m_Overflows;
  }
  if (overflow) {
    uint64_t late = kOverflowLateness;
    callback(late);
    return;
  }
  if (wake) m_Wake.notify_one();
}

bool PreciseScheduler::PopDue(uint64_t now, Callback_t& callback, uint64_t& stamp) {
  if (m_Heap.empty() || m_Heap.front().stamp > now) return false;
  std::pop_heap(m_Heap.begin(), m_Heap.end(), &Later);
  Event_t e = m_Heap.back();
  m_Heap.pop_back();
  callback = std::move(m_Slots[e.slot]);
  m_FreeSlots.push_back(e.slot);
  stamp = e.stamp;
  return true;
}

unsigned int PreciseScheduler::RunDue() {
  unsigned int count = 0;
  uint64_t now = m_Clock();
  for (;;) {
    Callback_t callback;
    uint64_t stamp = 0;
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      if (!PopDue(now, callback, stamp)) break;
    }
    uint64_t lateness = now - stamp;
    callback(lateness);
    ++count;
  }
  return count;
}

unsigned int PreciseScheduler::GetQueuedCount() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return static_cast<unsigned int>(m_Heap.size());
}

uint64_t PreciseScheduler::GetOverflowCount() const {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Overflows;
}

void PreciseScheduler::ThreadBody() {
  pthread_setname_np(pthread_self(), "Vireo-Precise");
  std::unique_lock<std::mutex> lock(m_Lock);
  while (!m_Quit) {
    if (m_Heap.empty()) {
      m_Sleeping = true;
      m_Wake.wait(lock);
      m_Sleeping = false;
      continue;
    }
    uint64_t now = m_Clock();
    uint64_t next = m_Heap.front().stamp;
    if (next > now) {
      uint64_t wait = next - now;
      if (wait > 300) {
        // The condition variable's own slack is some tens of µs: sleep short of the stamp
        // and close the rest by yielding.
        m_Sleeping = true;
        m_Wake.wait_for(lock, std::chrono::microseconds(wait - 200));
        m_Sleeping = false;
      } else {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
      }
      continue;
    }
    // Every due event in this wake-up, the lock released around each call.
    Callback_t callback;
    uint64_t stamp = 0;
    while (PopDue(now, callback, stamp)) {
      lock.unlock();
      uint64_t at = m_Clock();
      uint64_t lateness = at > stamp ? at - stamp : 0;
      callback(lateness);
      callback.Reset();
      lock.lock();
      if (m_Quit) break;
    }
  }
}

}  // namespace Vireo
