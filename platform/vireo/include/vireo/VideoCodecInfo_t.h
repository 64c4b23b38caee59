// A video picture's description as the caption generators use it: height in lines and the
// frame rate as numerator / denominator (0/1: unknown). Plain value.
#pragma once

#include <cstdint>

namespace Vireo {

struct VideoCodecInfo_t {
  uint32_t height = 0;
  uint32_t frameRateNumerator = 0;
  uint32_t frameRateDenominator = 1;
};

}  // namespace Vireo
