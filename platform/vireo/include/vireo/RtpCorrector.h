// RTP sequence checking on receive: the counters it reports. The stage itself joins this
// class later. Plain record; no locking.
#pragma once

#include <cstdint>

namespace Vireo {

class RtpCorrector {
 public:
  struct RtpCounters_t {
    uint32_t lost = 0;
    uint32_t duplicate = 0;
    uint32_t outOfOrder = 0;
    uint32_t discontinuity = 0;
  };
};

}  // namespace Vireo
