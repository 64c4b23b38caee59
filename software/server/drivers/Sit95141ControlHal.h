// Sit95141ControlHal: the SiT95141 clock generator (I2C 0x69). It is programmed with one
// fixed register sequence per output frequency; it has no frequency stepping, so the step
// requests do nothing.
// Threads: no lock; each register write takes the I2C lock for itself.
#pragma once

#include "ClockChipControlHal.h"

#include <log4cpp/Category.hh>

class I2cCommunicator;
class IMemAdapter;

class Sit95141ControlHal : public ClockChipControlHal {
 public:
  Sit95141ControlHal(I2cCommunicator& i2c, IMemAdapter& mem, unsigned char address);

  void SdiFrequncyIncrement() override {}
  void SdiFrequncyDecrement() override {}
  void SetSdiFrequncyStep(unsigned int) override {}
  void ResetSdiFrequncy() override {}
  void EnableSdiFrequncyAdjust() override {}
  void SetSdiFrequncy_148_5MHz() override;
  void SetSdiFrequncy_148_35MHz() override;

 private:
  struct RegValue {
    unsigned char reg;
    unsigned char value;
  };
  void WriteSequence(const RegValue* sequence, unsigned int count);

  unsigned char m_Address;
  I2cCommunicator& m_I2c;
  IMemAdapter& m_Mem;  // kept for the SDI output's wiring; not used by the chip
  log4cpp::Category& m_Log;
};
