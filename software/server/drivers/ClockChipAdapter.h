// ClockChipAdapter: the SDI output's reference clock generator on I2C bus 0. Detects
// which chip answers (Si5338 at 0x70 first, then SiT95141 at 0x69), owns its driver and
// forwards the SDI output's requests; without a chip every request is a no-operation.
// Threads: called by the SDI output on the start-up and framework event threads, never
// from two at once; no lock of its own.
#pragma once

#include "ClockChipControlHal.h"

#include <log4cpp/Category.hh>
#include <memory>

class I2cCommunicator;
class IMemAdapter;

class ClockChipAdapter {
 public:
  enum ClockChip_e : int { CLOCK_CHIP_NONE = 0, CLOCK_CHIP_SI5338 = 1, CLOCK_CHIP_SIT95141 = 2 };

  ClockChipAdapter(I2cCommunicator& i2c, IMemAdapter& mem);
  ~ClockChipAdapter();
  ClockChipAdapter(const ClockChipAdapter&) = delete;
  ClockChipAdapter& operator=(const ClockChipAdapter&) = delete;

  // 1 Si5338, 2 SiT95141, 0 none: one SMBus receive-byte probe per address on bus 0, as
  // "i2cdetect -r" makes; an address held by a kernel driver counts as absent.
  int GetCurrentClockChip();
  void Initialize();

  void SdiFrequncyIncrement();
  void SdiFrequncyDecrement();
  void SetSdiFrequncyStep(unsigned int step);
  void ResetSdiFrequncy();
  void EnableSdiFrequncyAdjust();
  void SetSdiFrequncy_148_5MHz();
  void SetSdiFrequncy_148_35MHz();
  // FPGA register 0x44 with a driver, else 0.
  unsigned int GetSdiFrequncy();

  bool HasDriver() const { return m_Driver != nullptr; }

 private:
  bool Answers(unsigned char address);

  unsigned char m_Si5338Address;
  unsigned char m_Sit95141Address;
  I2cCommunicator& m_I2c;
  IMemAdapter& m_Mem;
  std::unique_ptr<ClockChipControlHal> m_Driver;  // null when no chip was found
  log4cpp::Category& m_Log;
};
