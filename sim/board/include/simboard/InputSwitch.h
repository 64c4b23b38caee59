// The FPGA input stage's register side on the simulated board: the primary/backup switch
// and the input monitors, over the shared register window.
//
//   0xA22 manual switch  a rising edge flips 0xA28 at once and appends a line to the journal
//                        "<root>/sim/board/input-switch.journal" ("<ms> primary -> backup",
//                        ms on CLOCK_MONOTONIC, which every process of the host shares)
//   0xA28 side on air    0 primary, 1 backup (read only: software writes are dropped)
//   0xA77 monitor stream bits 0-7: a stream id (0 MPEG/IP port 0, 1 port 1, 0x82 = 130 ASI)
//   0xA78 monitor rate   packets of that stream in the last whole second (read only)
//   0xAA2 buffer clear   1 pauses the stage's forwarding (a plain register)
// The stage's stream side (sim/inputstage, another process) reads 0xA28 and 0xAA2 from the
// window and publishes each stream's count of the last second into the counts file
// "<root>/sim/board/input-counts" (256 32-bit words, one per stream id); without that file
// 0xA78 reads 0.
// Threads and processes: any; the edge test and the flip are serialised within a process.
#pragma once

#include "simboard/FpgaWindow.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace SimBoard {

class InputSwitch {
 public:
  static constexpr unsigned kManualSwitch = 0xA22;
  static constexpr unsigned kSide = 0xA28;
  static constexpr unsigned kMonitorStream = 0xA77;
  static constexpr unsigned kMonitorRate = 0xA78;
  static constexpr unsigned kBufferClear = 0xAA2;
  static constexpr unsigned kAsiStream = 0x82;
  static constexpr unsigned kStreams = 256;
  static constexpr const char* kJournalPath = "/sim/board/input-switch.journal";
  static constexpr const char* kCountsPath = "/sim/board/input-counts";

  static bool IsRegister(unsigned reg) {
    return reg == kManualSwitch || reg == kSide || reg == kMonitorStream || reg == kMonitorRate;
  }

  // window: the process's mapping of the register window; root: the path root of the run.
  InputSwitch(FpgaWindow& window, const std::string& root);
  InputSwitch(const InputSwitch&) = delete;
  InputSwitch& operator=(const InputSwitch&) = delete;

  uint32_t Read(unsigned reg);
  void Write(unsigned reg, uint32_t value);

  // Milliseconds on CLOCK_MONOTONIC, the journals' time base.
  static uint64_t NowMs();

 private:
  void Journal(uint32_t from, uint32_t to);

  FpgaWindow& m_Window;
  const std::string m_Root;
  std::mutex m_CountsLock;
  std::unique_ptr<FpgaWindow> m_Counts;  // opened on the first rate read that finds the file
};

}  // namespace SimBoard
