// A system time clock: the stream time (27 MHz, as a Pcr) that corresponds to a wall time
// (27 MHz ticks of XP::Time::GetTicks27M). The TS generator asks it for the PCR it writes
// and for when an access unit is due. Implementations say their own threads and locks.
#pragma once

#include <cstdint>

#include "vireo/Pcr.h"

namespace Vireo {

class Stc {
 public:
  virtual ~Stc() {}
  // The stream time at the given wall time; invalid while the clock is not set.
  virtual Pcr GetStreamTime(uint64_t wallTicks) const = 0;
  // The wall time at which the stream reaches streamTime; false while the clock is not set.
  virtual bool GetWallTime(const Pcr& streamTime, uint64_t& wallTicks) const = 0;
};

}  // namespace Vireo
