// The stage that adds timing jitter to transmitted frames: its configuration. The stage
// itself joins this class later. Plain record; no locking.
#pragma once

#include <cstdint>

namespace Vireo {

class NetTimeImpairer {
 public:
  enum Shape_e : uint32_t { ShapeNone = 0, ShapeSquare = 1, ShapeTriangle = 2, ShapeSine = 3 };

  struct Config_t {
    bool enabled = false;
    Shape_e shape = ShapeSine;
    uint32_t period = 1000;
    uint32_t amplitude = 1;
    uint32_t secondAmplitude = 0;
  };
};

}  // namespace Vireo
