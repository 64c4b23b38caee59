// A system time clock anchored to the wall clock: UpdateClock ties a stream time (a DTS) to
// the wall time at which it is due; the stream then runs at the wall clock's rate from that
// anchor. Re-anchoring replaces the pair. Threads: UpdateClock on a delivery thread while the
// generator's output thread reads; m_Lock guards the anchor pair (64-bit values are not
// read half-written on a 32-bit processor).
#pragma once

#include <cstdint>
#include <mutex>

#include "vireo/Pcr.h"
#include "vireo/Stc.h"

namespace Vireo {

class RealTimeStc : public Stc {
 public:
  RealTimeStc() {}

  // streamTime is due at wallTicks (27 MHz ticks of XP::Time::GetTicks27M, given as a Pcr
  // or a number). An invalid stream time leaves the clock as it was.
  void UpdateClock(const Pcr& streamTime, const Pcr& wallTime);
  void UpdateClock(const Pcr& streamTime, uint64_t wallTicks);

  bool IsSet() const;
  Pcr GetStreamTime(uint64_t wallTicks) const override;
  bool GetWallTime(const Pcr& streamTime, uint64_t& wallTicks) const override;

 private:
  mutable std::mutex m_Lock;  // guards the anchor
  Pcr m_AnchorStream;
  uint64_t m_AnchorWall = 0;
};

}  // namespace Vireo
