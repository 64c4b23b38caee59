// The once-a-second writer thread of a real-time-clock driver and its stop: an atomic
// running flag and an event that cuts the one-second wait short, then a join. The thread
// is never cancelled, since cancellation could strike while it holds the process-wide I2C
// lock.
// Threads: Start and Stop on the owner's thread; Running and WaitTick on the writer.
#pragma once

#include "CEvent.h"
#include "XpThreadPrioritized.h"

#include <atomic>
#include <pthread.h>

class RtcWriter {
 public:
  RtcWriter();
  ~RtcWriter();  // Stop()
  RtcWriter(const RtcWriter&) = delete;
  RtcWriter& operator=(const RtcWriter&) = delete;

  // Starts entry(argument) at priority 1 under the process's present policy; false when
  // no thread could be made (the driver then runs without a writer).
  bool Start(XpThreadEntry_f entry, void* argument);
  // Clears the running flag, wakes the wait and joins the thread (when one was started).
  void Stop();
  bool Running() const { return m_Running.load(); }
  // The pause between two writes; returns early when Stop is called.
  void WaitTick(unsigned int ms);
  bool Started() const { return m_Started; }

 private:
  std::atomic<bool> m_Running;
  XP::CEvent m_Wake;
  pthread_t m_Thread;
  bool m_Started;
};
