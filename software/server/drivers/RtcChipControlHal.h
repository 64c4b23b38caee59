// The driver side of the real-time clock: what the adapter asks of whichever chip is
// fitted. Both drivers keep two values of their own in spare chip registers that survive
// a power cut: the last-alive time (rewritten once a second by a writer thread) and a
// boot counter.
#pragma once

#include <cstdint>

class RtcChipControlHal {
 public:
  virtual ~RtcChipControlHal() {}
  // Reads and keeps the time left by the previous run, then starts the writer thread.
  virtual void Initialize() = 0;
  virtual void ClearSystemBootCount() = 0;
  // The last-alive time of the previous run, seconds since the epoch; 0 when unknown.
  virtual int64_t GetSystemShutdownTime() = 0;
};
