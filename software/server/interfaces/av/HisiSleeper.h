// The waits of the A/V SoC's start-up monitor and upgrade control. The real one is
// XP::CThread::Sleep, which the stop of the waiting thread cuts short; a test gives a
// virtual clock of its own.
// Threads: any; an implementation must be safe from several threads at once.
#pragma once

#include "CThread.h"

class HisiSleeper {
 public:
  virtual ~HisiSleeper() = default;
  // False when the wait was cut short: the caller is being stopped.
  virtual bool Sleep(unsigned ms) { return XP::CThread::Sleep(ms); }
  // Cuts every current and later wait short (the owner stops).
  virtual void Interrupt() {}
};
