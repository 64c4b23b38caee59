// The driver side of the SDI reference clock generator: the SDI output's requests, which
// each fitted chip implements as far as it can.
#pragma once

class ClockChipControlHal {
 public:
  virtual ~ClockChipControlHal() {}
  virtual void SdiFrequncyIncrement() = 0;
  virtual void SdiFrequncyDecrement() = 0;
  virtual void SetSdiFrequncyStep(unsigned int step) = 0;
  virtual void ResetSdiFrequncy() = 0;
  virtual void EnableSdiFrequncyAdjust() = 0;
  virtual void SetSdiFrequncy_148_5MHz() = 0;
  virtual void SetSdiFrequncy_148_35MHz() = 0;
};
