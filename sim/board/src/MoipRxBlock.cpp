// The media-over-IP block's receive registers on the simulated board (see MoipRxBlock.h).
#include "simboard/MoipRxBlock.h"

#include <cstring>

namespace SimBoard {

namespace {

// Backs the receive block's registers with the FPGA window. Writes to a port's status registers
// are dropped, most others pass straight through, and a rising bit 0 in the counter reset register
// also zeroes that port's four counters. Each such reset adds one to the port's word in a shared
// state file, which MoipRxResets reads to tell that a reset took place.
constexpr size_t kGenerationsSize = MoipRxBlock::kPorts * sizeof(uint32_t);

uint32_t GetWord(const StateFile& file, unsigned port) {
  uint32_t value;
  std::memcpy(&value, file.Data() + port * sizeof(uint32_t), sizeof value);
  return value;
}

}  // namespace

int MoipRxBlock::PortOf(unsigned reg) {
  if (reg >= kMacHigh && reg < kMacHigh + kPortStride) return 0;
  if (reg >= kMacHigh + kPortStride && reg < kMacHigh + 2 * kPortStride) return 1;
  return -1;
}

bool MoipRxBlock::IsStatus(unsigned reg) {
  if (PortOf(reg) < 0) return false;
  const unsigned base = Base(reg);
  return base == kEncapsulation || base == kPacketsPerFrame || (base >= kCounters && base < kCounters + 4);
}

MoipRxBlock::MoipRxBlock(FpgaWindow& window, const std::string& root) : m_Window(window), m_Root(root) {}

bool MoipRxBlock::OpenGenerations() {
  return m_Generations.IsOpen() || m_Generations.Open(m_Root + kResetPath, kGenerationsSize, 0);
}

uint32_t MoipRxBlock::Read(unsigned reg) {
  uint32_t value = 0;
  m_Window.Read(reg, value);
  return value;
}

void MoipRxBlock::Write(unsigned reg, uint32_t value) {
  if (IsStatus(reg)) return;  // the port's own counts
  if (Base(reg) != kCounterReset) {
    m_Window.Write(reg, value);
    return;
  }
  const unsigned port = static_cast<unsigned>(PortOf(reg));
  // Without the generations file the write still lands in the window, but no counter is cleared.
  if (!OpenGenerations()) {
    m_Window.Write(reg, value);
    return;
  }
  // Held from reading the old value to storing the new generation, so two writers under this lock
  // cannot both act on one edge.
  StateLock lock(m_Generations);
  uint32_t before = 0;
  m_Window.Read(reg, before);
  m_Window.Write(reg, value);
  // Acts on 0 to 1 only: writing 1 twice resets once, until a 0 comes between.
  if ((before & 1) || !(value & 1)) return;
  for (unsigned i = 0; i < 4; ++i) m_Window.Write(kCounters + port * kPortStride + i, 0);
  const uint32_t next = GetWord(m_Generations, port) + 1;
  std::memcpy(m_Generations.Data() + port * sizeof(uint32_t), &next, sizeof next);
}

uint32_t MoipRxResets::Generation(unsigned port) {
  if (port >= MoipRxBlock::kPorts) return 0;
  if (!m_File.IsOpen() && !m_File.Open(m_Root + MoipRxBlock::kResetPath, kGenerationsSize, 0)) return 0;
  StateLock lock(m_File);
  return GetWord(m_File, port);
}

}  // namespace SimBoard
