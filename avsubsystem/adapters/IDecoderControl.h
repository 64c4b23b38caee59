// Start and stop of a decoder-side adapter (every adapter of this SoC answers true).
#pragma once

class IDecoderControl {
 public:
  virtual ~IDecoderControl() {}
  virtual bool Start() = 0;
  virtual bool Stop() = 0;
};
