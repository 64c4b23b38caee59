// The stage that drops transmitted frames as configured: its configuration. The stage
// itself joins this class later. Plain record; no locking.
#pragma once

#include <cstdint>

namespace Vireo {

class FrameDropper {
 public:
  struct Config_t {
    bool enabled = false;
    uint32_t dropCount = 1;
    uint32_t dropPeriod = 1000;
  };
};

}  // namespace Vireo
