// Si5338ControlHal: the Si5338 clock generator (I2C 0x70). Register 0x34 steps the output
// frequency up or down, back to nominal, or enables stepping; 0x82-0x88 hold the step.
// 148.35 MHz is the nominal 148.5 MHz stepped down once by 101010.
// Threads: no lock; each register write takes the I2C lock for itself.
#pragma once

#include "ClockChipControlHal.h"

#include <log4cpp/Category.hh>

class I2cCommunicator;
class IMemAdapter;

class Si5338ControlHal : public ClockChipControlHal {
 public:
  static const unsigned char REG_FREQ_CONTROL = 0x34;
  static const unsigned int STEP_148_35MHZ = 101010;

  Si5338ControlHal(I2cCommunicator& i2c, IMemAdapter& mem, unsigned char address);

  void SdiFrequncyIncrement() override;
  void SdiFrequncyDecrement() override;
  void SetSdiFrequncyStep(unsigned int step) override;
  void ResetSdiFrequncy() override;
  void EnableSdiFrequncyAdjust() override;
  // The composite requests go through the virtual primitives.
  void SetSdiFrequncy_148_5MHz() override;
  void SetSdiFrequncy_148_35MHz() override;

 private:
  void Write(unsigned char reg, unsigned char value);

  unsigned char m_Address;
  I2cCommunicator& m_I2c;
  IMemAdapter& m_Mem;  // kept for the SDI output's wiring; not used by the chip
  log4cpp::Category& m_Log;
};
