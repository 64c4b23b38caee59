// The SDI reference clock of the simulated board: the Si5338 clock generator at I2C 0x70
// keeps the frequency it was steered to, and the FPGA's SDI block measures it (register
// 0x44, in Hz).
//   Si5338: 148,500,000 Hz nominal. A write of 0x40 to register 0x34 steps the frequency
//   up, 0x60 steps it down, by the step word in registers 0x85 (high) to 0x88 (low) times
//   1.485 Hz; 0x10 puts it back to nominal; other values change nothing. The frequency
//   (an offset from nominal in mHz) lives after the registers in the chip's state file,
//   so every program of a run sees it.
//   FPGA 0x44: the Si5338's frequency rounded down to whole Hz; 0 without an Si5338 (the
//   SiT95141's dividers are not modelled).
// Threads: as the other chips, each access under the chip's state lock.
#pragma once

#include "simboard/I2cChips.h"

#include <cstdint>
#include <string>

namespace SimBoard {

class Si5338Model : public RegisterChip {
 public:
  static constexpr uint64_t kNominalHz = 148500000;
  static constexpr uint8_t kAddress = 0x70;

  explicit Si5338Model(const std::string& statePath);
  bool Write(const uint8_t* data, size_t n) override;
  // The output frequency in mHz.
  uint64_t FrequencyMilliHz();

 private:
  int64_t OffsetLocked() const;
  void SetOffsetLocked(int64_t milliHz);
};

class SdiClockRegister {
 public:
  static constexpr unsigned kRegister = 0x44;
  static bool IsRegister(unsigned reg) { return reg == kRegister; }
  // The measured SDI clock of the board under the current root.
  static uint32_t Read();
};

}  // namespace SimBoard
