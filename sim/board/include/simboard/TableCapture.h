// The FPGA's table-capture block on the simulated board: two capture paths (primary at
// 0xA60, backup at 0xB60, the same registers 0x100 apart), each with a 64-slot PID filter
// and a bounded buffer of captured packets read out word by word.
//
//   +0x0 source     bit 0: 0 primary input, 1 backup input; kept as written
//   +0x1 strobe     a rising edge latches slot[+0x2] := +0x3
//   +0x2 slot index (0-63), +0x3 slot value: PID in bits 0-12, bit 13 enables the slot
//   +0x5 stream id  the input's stream id; 0 is the internal stream (the software inputs)
//   +0x6 reset      a rising edge empties the buffer
//   +0x7 release    a rising edge drops the packet at the head of the buffer
//   +0x8 word index (0-48) within the head record; +0x9 packets buffered (read only);
//   +0xA the chosen word of the head record (read only; 0 when the buffer is empty)
// A record is 49 words: 8 bytes of zeros, then the 188-byte packet; word i holds bytes 4i to
// 4i+3, most significant first. The board's stream arrives on the primary input with stream
// id 0: a path takes a packet when its source is the primary input, its stream id is 0 and an
// enabled slot holds the packet's PID. A full buffer drops the packet and counts it.
// Test hooks: a stuck count (the count register reads the value whatever is buffered, and
// the data register 0, as an FPGA that is not loaded), the buffered and dropped counts and
// the slots of a path.
// Threads: any; one mutex guards both paths (a batch of packets takes it once).
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace SimBoard {

class TableCapture {
 public:
  enum Path_e { PRIMARY = 0, BACKUP = 1 };
  static constexpr unsigned kPrimaryBase = 0xA60;
  static constexpr unsigned kBackupBase = 0xB60;
  static constexpr unsigned kSlots = 64;
  static constexpr unsigned kRecordWords = 49;
  static constexpr unsigned kRecordBytes = kRecordWords * 4;
  static constexpr unsigned kDepth = 512;  // records per path

  TableCapture();
  TableCapture(const TableCapture&) = delete;
  TableCapture& operator=(const TableCapture&) = delete;

  static bool IsRegister(unsigned reg);
  uint32_t Read(unsigned reg);
  void Write(unsigned reg, uint32_t value);

  // Packets (188 bytes each, back to back) of the primary input.
  void Feed(const uint8_t* packets, size_t count);

  // Test hooks.
  void SetStuckCount(Path_e path, uint32_t count);  // 0: off
  unsigned Buffered(Path_e path);
  uint64_t Dropped(Path_e path);
  std::vector<uint32_t> Slots(Path_e path);
  // Counts the latches that changed a slot of either path.
  uint64_t SlotGeneration();

 private:
  struct PathState {
    uint32_t regs[11] = {};
    uint32_t slots[kSlots] = {};
    std::bitset<8192> pids;
    std::vector<uint8_t> ring;  // kDepth records
    unsigned head = 0, size = 0;
    uint64_t dropped = 0;
    uint32_t stuck = 0;
  };
  enum Offset_e { SOURCE = 0, STROBE = 1, SLOT_INDEX = 2, SLOT_VALUE = 3, STREAM_ID = 5, RESET = 6, RELEASE = 7,
                  WORD_INDEX = 8, COUNT = 9, DATA = 10 };

  static bool Rising(uint32_t before, uint32_t after) { return !(before & 1) && (after & 1); }
  void Latch(PathState& p);

  std::mutex m_Lock;
  PathState m_Paths[2];
  uint64_t m_Generation = 0;
};

}  // namespace SimBoard
