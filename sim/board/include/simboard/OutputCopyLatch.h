// The FPGA's output-copy entry on the simulated board (the writer's side). The copy of the
// stream on air goes to one multicast group and port, programmed in two latches:
//
//   1361 entry select   0: the group's address in 1363; 256: the MAC's top four bytes in
//                       1362, its last two in the top half of 1363 and the port in the low half
//   1362, 1363          the entry's words
//   1360 strobe         a rising edge (0 -> 1) latches 1361-1363 into the entry
//   1376 copy switch    0 off, 1 out of eth0, 2 out of eth1 (a plain register)
//
// The entry is kept in the state file "<root>/sim/board/output-copy" (words: group, port,
// MAC top, MAC bottom), where the input stage's copy output reads it at every batch.
// Threads and processes: BeforeWrite on the writer's thread; readers see whole words.
#pragma once

#include <cstdint>
#include <string>

#include "simboard/FpgaWindow.h"
#include "simboard/StateFile.h"

namespace SimBoard {

class OutputCopyLatch {
 public:
  static constexpr unsigned kStrobe = 1360;
  static constexpr unsigned kSelect = 1361;
  static constexpr unsigned kWord0 = 1362;
  static constexpr unsigned kWord1 = 1363;
  static constexpr unsigned kSwitch = 1376;
  static constexpr const char* kStatePath = "/sim/board/output-copy";

  struct Entry_t {
    uint32_t group = 0;  // host order
    uint32_t port = 0;
    uint32_t macTop = 0;
    uint32_t macBottom = 0;
  };

  // window: the process's mapping of the register window; root: the run's path root.
  OutputCopyLatch(FpgaWindow& window, const std::string& root);
  OutputCopyLatch(const OutputCopyLatch&) = delete;
  OutputCopyLatch& operator=(const OutputCopyLatch&) = delete;

  // Called before the window takes a write: a rising edge of the strobe latches the words.
  void BeforeWrite(unsigned reg, uint32_t value);

  // The entry as latched; false when no state file exists yet (the copy has no target).
  static bool ReadEntry(StateFile& file, const std::string& root, Entry_t& entry);

 private:
  FpgaWindow& m_Window;
  const std::string m_Root;
  StateFile m_State;
};

}  // namespace SimBoard
