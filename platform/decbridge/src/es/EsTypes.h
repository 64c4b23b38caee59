// What the elementary-stream parsers report per frame, and to whom.
#pragma once

#include <cstdint>

namespace DecBridge {

struct FrameDone {
  uint32_t bytes = 0;    // coded size
  bool hasPts = false;   // a PES time stamp belongs to the frame
  uint64_t pts = 0;
};

class IFrameSink {
 public:
  virtual ~IFrameSink() {}
  virtual void OnVideoFrame(uint16_t pid, const FrameDone& frame) = 0;
  virtual void OnAudioFrame(uint16_t pid, const FrameDone& frame) = 0;
};

}  // namespace DecBridge
