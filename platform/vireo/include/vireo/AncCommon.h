// Vocabulary of the ancillary-data generators: the frame-rate codes of the caption
// distribution packet (cdp_frame_rate of SMPTE 334-2), 0 when there is none.
#pragma once

#include <cstdint>

namespace Vireo {

class AncCommon {
 public:
  enum FrameRate_e : uint32_t {
    FrameRateNone = 0,
    FrameRate23_976 = 1,  // 24000/1001
    FrameRate24 = 2,
    FrameRate25 = 3,
    FrameRate29_97 = 4,   // 30000/1001
    FrameRate30 = 5,
    FrameRate50 = 6,
    FrameRate59_94 = 7,   // 60000/1001
    FrameRate60 = 8
  };
};

}  // namespace Vireo
