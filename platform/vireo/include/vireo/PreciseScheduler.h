// Runs callbacks at given times on a thread of its own: the pacing point of the raw network
// outputs. Each callback runs exactly once, at or after its stamp (µs of
// XP::Time::GetTicks1M), in stamp order (ties in the order they were scheduled), and gets its
// lateness (now - stamp, µs). Every due event runs in one wake-up. Callbacks are kept inline
// in preallocated slots: scheduling allocates nothing.
//
// Bounds: at most kCapacity events wait. An event stamped more than kHorizonUs ahead (a bad
// stamp: frames are stamped with the present) or arriving at a full queue is not queued: it
// runs at once on the scheduling thread with the largest lateness (UINT64_MAX), so that its
// output counts an overflow and nothing waiting for pending frames waits on it. These are
// counted (GetOverflowCount).
//
// GetInstance() is the process's scheduler on the real clock. Tests build their own with an
// injected clock and no thread, and run due events with RunDue().
// Threads: ScheduleEvent from any thread; callbacks on the scheduler's thread "Vireo-Precise"
// (or RunDue's caller). m_Lock guards the queue; no callback runs under it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "vireo/InplaceCallback.h"

namespace Vireo {

class PreciseScheduler {
 public:
  typedef InplaceCallback<void(uint64_t&), 48> Callback_t;
  typedef std::function<uint64_t()> Clock_t;

  static constexpr unsigned int kCapacity = 16384;
  static constexpr uint64_t kHorizonUs = 5000000;
  static constexpr uint64_t kOverflowLateness = UINT64_MAX;

  static PreciseScheduler& GetInstance();

  // clock: µs; a null clock is XP::Time::GetTicks1M. runThread: start the scheduler thread.
  explicit PreciseScheduler(Clock_t clock = Clock_t(), bool runThread = true,
                            unsigned int capacity = kCapacity);
  ~PreciseScheduler();
  PreciseScheduler(const PreciseScheduler&) = delete;
  PreciseScheduler& operator=(const PreciseScheduler&) = delete;

  void ScheduleEvent(Callback_t&& callback, uint64_t stamp);

  // Runs every event due at the clock's now on the calling thread; the number run.
  unsigned int RunDue();

  unsigned int GetQueuedCount() const;
  uint64_t GetOverflowCount() const;

 private:
  struct Event_t {
    uint64_t stamp;
    uint64_t sequence;
    unsigned int slot;
  };
  static bool Later(const Event_t& a, const Event_t& b) {
    return a.stamp != b.stamp ? a.stamp > b.stamp : a.sequence > b.sequence;
  }

  bool PopDue(uint64_t now, Callback_t& callback, uint64_t& stamp);
  void ThreadBody();

  Clock_t m_Clock;
  const unsigned int m_Capacity;
  mutable std::mutex m_Lock;  // guards everything below but m_Thread
  std::condition_variable m_Wake;
  std::vector<Callback_t> m_Slots;
  std::vector<unsigned int> m_FreeSlots;
  std::vector<Event_t> m_Heap;  // min-heap on (stamp, sequence)
  uint64_t m_Sequence = 0;
  uint64_t m_Overflows = 0;
  bool m_Quit = false;
  bool m_Sleeping = false;  // the thread waits on m_Wake
  std::thread m_Thread;
};

}  // namespace Vireo
