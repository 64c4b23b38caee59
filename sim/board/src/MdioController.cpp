// MDIO controllers and PHY chips of the simulated board.
#include "simboard/MdioController.h"

#include "simboard/BoardConfig.h"
#include "simboard/I2cBus.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <cstring>

namespace SimBoard {

namespace {

// Speed goes to bits 14 and 15, duplex to 13 and link to 10. Up, speed 2 and full duplex give
// 0xAC00; bit 11 is set even with the link down.
uint16_t StatusWord(bool up, unsigned speed, bool full) {
  return static_cast<uint16_t>((speed & 3) << 14 | (full ? 0x2000 : 0) | 0x0800 | (up ? 0x0400 : 0));
}

// 32 pages of 32 registers; register 22 (page address) is shared by all pages.
class Phy88E1510 : public PhyChip {
 public:
  explicit Phy88E1510(const std::string& path) {
    // Defaults go only into a newly created file, so link state and register writes outlive a
    // restart. 32 pages of 32 two-byte registers make 2048 bytes.
    if (m_state.Open(path, 32 * 32 * 2, 0) && m_state.Created()) {
      StateLock lock(m_state);
      Set(0, 2, 0x0141);
      Set(0, 3, 0x0DD1);
      Set(0, 17, StatusWord(true, 2, true));
      Set(0, 1, 0x796D);
    }
  }
  uint16_t Read(unsigned reg) override {
    // An MDIO bus on which nothing answers reads as all ones, so a PHY without its file looks
    // absent.
    if (!m_state.IsOpen()) return 0xFFFF;
    StateLock lock(m_state);
    return reg == 22 ? Get(0, 22) : Get(Page(), reg);
  }
  void Write(unsigned reg, uint16_t value) override {
    if (!m_state.IsOpen()) return;
    StateLock lock(m_state);
    unsigned page = Page();
    if (reg == 22) {
      Set(0, 22, value);
    } else if (reg == 2 || reg == 3 || (page == 0 && reg == 17) || (page == 18 && reg == 23)) {
      return;  // read-only
    } else {
      Set(page, reg, value);
      // Bit 4 of register 24 on page 18 clears the error counter as a side effect; the written
      // value is stored as well.
      if (page == 18 && reg == 24 && (value & 0x10)) Set(18, 23, 0);
    }
  }
  void SetLink(bool up, unsigned speed, bool full) override {
    StateLock lock(m_state);
    if (m_state.IsOpen()) Set(0, 17, StatusWord(up, speed, full));
  }
  void SetCrcErrors(uint32_t count) override {
    StateLock lock(m_state);
    // The counter stops at 255 and does not wrap: 300 errors read as 255.
    if (m_state.IsOpen()) Set(18, 23, static_cast<uint16_t>(count > 255 ? 255 : count));
  }

 private:
  // Masked to five bits, so whatever was written to register 22 the offset stays within the 32
  // pages.
  unsigned Page() { return Get(0, 22) & 0x1F; }
  uint16_t Get(unsigned page, unsigned reg) {
    uint16_t v;
    // Page 18, register 23 lies at byte (18 * 32 + 23) * 2 = 1198. memcpy avoids alignment and
    // aliasing trouble with the raw bytes.
    std::memcpy(&v, m_state.Data() + (page * 32 + reg) * 2, 2);
    return v;
  }
  void Set(unsigned page, unsigned reg, uint16_t v) {
    std::memcpy(m_state.Data() + (page * 32 + reg) * 2, &v, 2);
  }
  StateFile m_state;
};

// 32 MII registers, then 64 Ki extended registers.
class PhyYT8521 : public PhyChip {
 public:
  explicit PhyYT8521(const std::string& path) {
    // 131136 bytes, enough for each 16-bit extended address, so no range check is needed on
    // register 30's value.
    if (m_state.Open(path, (32 + 0x10000) * 2, 0) && m_state.Created()) {
      StateLock lock(m_state);
      Set(2, 0x0000);
      Set(3, 0x011A);
      Set(17, StatusWord(true, 2, true));
      Set(1, 0x796D);
    }
  }
  uint16_t Read(unsigned reg) override {
    if (!m_state.IsOpen()) return 0xFFFF;
    StateLock lock(m_state);
    // Register 30 holds an extended address and register 31 is the window onto it, so software
    // must write 30 before it uses 31.
    if (reg == 31) return Get(32 + Get(30));
    return Get(reg);
  }
  void Write(unsigned reg, uint16_t value) override {
    if (!m_state.IsOpen()) return;
    StateLock lock(m_state);
    if (reg == 2 || reg == 3 || reg == 17) return;
    if (reg == 31) {
      unsigned ext = Get(30);
      if (ext == 0xA9 || ext == 0xAA) return;  // counters are read only
      Set(32 + ext, value);
      return;
    }
    Set(reg, value);
  }
  void SetLink(bool up, unsigned speed, bool full) override {
    StateLock lock(m_state);
    if (m_state.IsOpen()) Set(17, StatusWord(up, speed, full));
  }
  void SetCrcErrors(uint32_t count) override {
    StateLock lock(m_state);
    if (!m_state.IsOpen()) return;
    // The 32-bit count is split, high half first: 0x00012345 is stored as 0x0001 and 0x2345.
    Set(32 + 0xA9, static_cast<uint16_t>(count >> 16));
    Set(32 + 0xAA, static_cast<uint16_t>(count));
  }

 private:
  uint16_t Get(unsigned index) {
    uint16_t v;
    std::memcpy(&v, m_state.Data() + index * 2, 2);
    return v;
  }
  void Set(unsigned index, uint16_t v) { std::memcpy(m_state.Data() + index * 2, &v, 2); }
  StateFile m_state;
};

}  // namespace

// One controller per root folder and index, made on first use and kept until the process ends. A
// program that changes its root thus gets a separate pair, and any index other than 0 means 1.
MdioController& MdioController::Get(int index) {
  static std::mutex lock;
  static std::map<std::pair<std::string, int>, std::unique_ptr<MdioController>> controllers;
  std::lock_guard<std::mutex> guard(lock);
  std::unique_ptr<MdioController>& slot = controllers[{SysEnv::Root(), index ? 1 : 0}];
  if (!slot) slot.reset(new MdioController(index ? 1 : 0));
  return *slot;
}

MdioController* MdioController::AtAddress(uint32_t physical) {
  if (physical == kEth0Base) return &Get(0);
  if (physical == kEth1Base) return &Get(1);
  return nullptr;
}

MdioController::MdioController(int index) : m_index(index) {
  m_regs[kNetworkStatus / 4] = 0x4;
  // The board file is read once, here, so PHYs configured later do not show up in a controller
  // that already exists.
  for (const ChipEntry& e : BoardConfig::Load().phys) {
    if (e.bus != index) continue;
    char name[32];
    // Bus and address form the file name, such as "/mdio-1-03", so each PHY keeps its own state.
    std::snprintf(name, sizeof name, "/mdio-%d-%02u", index, e.address);
    std::string path = StateDir() + name;
    if (e.model == "88e1510")
      m_phys[e.address].reset(new Phy88E1510(path));
    else if (e.model == "yt8521")
      m_phys[e.address].reset(new PhyYT8521(path));
  }
}

uint32_t MdioController::Read(uint32_t offset) {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (offset + 4 > kBlockSize) return 0;
  if (offset == kNetworkStatus) {
    // With m_busyReads at 2, two reads show the idle bit 0x4 clear and the third shows it set.
    // When stuck, it stays clear until SetStuckBusy(false).
    bool busy = m_stuck || m_busyReads > 0;
    if (m_busyReads > 0) --m_busyReads;
    return busy ? (m_regs[offset / 4] & ~0x4u) : (m_regs[offset / 4] | 0x4u);
  }
  return m_regs[offset / 4];
}

void MdioController::Write(uint32_t offset, uint32_t value) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // The status register is computed on reading, so writes to it are dropped like those beyond the
  // block.
  if (offset + 4 > kBlockSize || offset == kNetworkStatus) return;
  if (offset != kPhyMaintenance) {
    m_regs[offset / 4] = value;
    return;
  }
  // The word is an MDIO frame: 0x60C60000 is a read (op 2) of PHY 1, register 17.
  unsigned op = (value >> 28) & 3;
  unsigned phyAddress = (value >> 23) & 0x1F;
  unsigned reg = (value >> 18) & 0x1F;
  uint32_t result = value;
  // Only a Clause 22 frame, with start bits 01 and turnaround bits 10, reaches a PHY; any other
  // word is just stored.
  if ((value >> 30) == 1 && ((value >> 16) & 3) == 2) {
    auto it = m_phys.find(phyAddress);
    PhyChip* phy = it == m_phys.end() ? nullptr : it->second.get();
    // Read data replaces the low 16 bits. An address without a PHY gives 0xFFFF, as on a real bus,
    // and a write to one is lost silently.
    if (op == 2)
      result = (value & 0xFFFF0000u) | (phy ? phy->Read(reg) : 0xFFFF);
    else if (op == 1 && phy)
      phy->Write(reg, static_cast<uint16_t>(value));
  }
  m_regs[kPhyMaintenance / 4] = result;
  // The armed count applies to this one maintenance write and is then used up, so later operations
  // finish at once.
  m_busyReads = m_armedBusy;
  m_armedBusy = 0;
}

// The controller keeps ownership of the PHY; null means none is fitted at that address.
PhyChip* MdioController::Phy(unsigned address) {
  std::lock_guard<std::mutex> guard(m_mutex);
  auto it = m_phys.find(address);
  return it == m_phys.end() ? nullptr : it->second.get();
}

void MdioController::SetBusyReads(unsigned reads) {
  std::lock_guard<std::mutex> guard(m_mutex);
  // Takes effect at the next write to the maintenance register, not at once.
  m_armedBusy = reads;
}

void MdioController::SetStuckBusy(bool stuck) {
  std::lock_guard<std::mutex> guard(m_mutex);
  m_stuck = stuck;
}

}  // namespace SimBoard
