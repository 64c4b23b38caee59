// The GS2971 SDI/ASI receiver's lock register on the simulated board. The chip's control
// lines are FPGA registers (plain in the window); only the ASI lock register moves:
//   0xB02 reads 1 while the reset line 0x01A is 1, the last mode programming was ASI
//   (0x102 and 0x106 both 1), the ASI enable 0xB05 is 1 and the input stage counts packets
//   of the ASI stream (id 0x82 of "<root>/sim/board/input-counts", see InputSwitch.h);
//   else 0. Writes to it are dropped.
// Threads and processes: any; reads only.
#pragma once

#include "simboard/FpgaWindow.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace SimBoard {

class Gs2971Model {
 public:
  static constexpr unsigned kResetLine = 0x01A;
  static constexpr unsigned kAsiMode1 = 0x102;
  static constexpr unsigned kAsiMode2 = 0x106;
  static constexpr unsigned kAsiLock = 0xB02;
  static constexpr unsigned kAsiEnable = 0xB05;

  static bool IsRegister(unsigned reg) { return reg == kAsiLock; }

  Gs2971Model(FpgaWindow& window, const std::string& root);
  Gs2971Model(const Gs2971Model&) = delete;
  Gs2971Model& operator=(const Gs2971Model&) = delete;

  uint32_t Read(unsigned reg);
  void Write(unsigned reg, uint32_t value) {
    (void)reg;
    (void)value;
  }

 private:
  uint32_t Word(unsigned reg) const;
  uint32_t AsiPackets();

  FpgaWindow& m_Window;
  const std::string m_Root;
  std::mutex m_CountsLock;
  std::unique_ptr<FpgaWindow> m_Counts;
};

}  // namespace SimBoard
