// The management (MDIO) interface of the controller's two Gigabit Ethernet MACs, as their
// register blocks at physical 0xE000B000 (eth0) and 0xE000C000 (eth1) show it, with the
// PHY chips on each bus.
//
// Registers (byte offsets in the 4 KiB block): 0x08 network status, bit 2 set while the
// management interface is idle; 0x34 PHY maintenance: writing a clause-22 frame (bits
// 31-30 = 01, 29-28 operation 10 read / 01 write, 27-23 PHY address, 22-18 register,
// 17-16 = 10, 15-0 data) runs it at once; after a read its bits 15-0 hold the PHY's answer
// (0xFFFF when no PHY answers at that address). Other offsets are plain storage.
//
// PHYs (state in "<root>/sim/board/mdio-<n>-<aa>", shared by the programs of a run):
//   88E1510: page register 22 (low byte the page); page 0: registers 2/3 identifier
//     0x0141/0x0DD1, register 17 copper status (speed bits 15-14, duplex 13, resolved 11,
//     link 10; 1000 Mb/s full duplex with link up at first); page 18: register 24 CRC
//     checker control (writing bit 4 clears the counter), register 23 CRC error counter
//     (low byte; read only).
//   YT8521: registers 2/3 identifier 0x0000/0x011A, register 17 status as above, register
//     30 extended address and 31 extended data; extended 0xA0 checker control, 0xA9/0xAA
//     CRC error counter high/low halves (read only).
// For tests, a controller can report busy for n status reads after its next frame
// (SetBusyReads), or stay busy for good (SetStuckBusy).
// Threads: one mutex per controller serialises frames in this process; PHY state files
// are locked per frame.
#pragma once

#include "simboard/StateFile.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace SimBoard {

class PhyChip {
 public:
  virtual ~PhyChip() = default;
  virtual uint16_t Read(unsigned reg) = 0;
  virtual void Write(unsigned reg, uint16_t value) = 0;
  // Outside conditions for tests and runs: link state and the CRC error counter.
  virtual void SetLink(bool up, unsigned speed, bool fullDuplex) = 0;
  virtual void SetCrcErrors(uint32_t count) = 0;
};

class MdioController {
 public:
  static constexpr uint32_t kEth0Base = 0xE000B000;
  static constexpr uint32_t kEth1Base = 0xE000C000;
  static constexpr uint32_t kBlockSize = 0x1000;
  static constexpr uint32_t kNetworkStatus = 0x08;
  static constexpr uint32_t kPhyMaintenance = 0x34;

  // The controller of the current root (0 eth0, 1 eth1).
  static MdioController& Get(int index);
  // The controller whose block starts at a physical address; null for any other address.
  static MdioController* AtAddress(uint32_t physical);

  uint32_t Read(uint32_t offset);
  void Write(uint32_t offset, uint32_t value);

  PhyChip* Phy(unsigned address);
  void SetBusyReads(unsigned reads);
  void SetStuckBusy(bool stuck);

 private:
  explicit MdioController(int index);

  int m_index;
  std::mutex m_mutex;  // guards everything below
  uint32_t m_regs[kBlockSize / 4] = {};
  std::map<unsigned, std::unique_ptr<PhyChip>> m_phys;
  unsigned m_busyReads = 0;  // status reads still to report busy
  unsigned m_armedBusy = 0;  // busy reads the next frame will cause
  bool m_stuck = false;
};

}  // namespace SimBoard
