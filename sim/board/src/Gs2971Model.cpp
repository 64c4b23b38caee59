// The GS2971's ASI lock register (see Gs2971Model.h).
#include "simboard/Gs2971Model.h"

#include "simboard/InputSwitch.h"

namespace SimBoard {

// Serves register reads from the shared FPGA window, except the ASI lock, which Read computes from
// four control words that must equal 1 and a nonzero packet count.
Gs2971Model::Gs2971Model(FpgaWindow& window, const std::string& root) : m_Window(window), m_Root(root) {}

uint32_t Gs2971Model::Word(unsigned reg) const {
  uint32_t value = 0;
  m_Window.Read(reg, value);
  return value;
}

uint32_t Gs2971Model::AsiPackets() {
  std::lock_guard<std::mutex> lock(m_CountsLock);
  // The counts file is opened on first need and retried on later calls until it opens; until then
  // the count is 0, meaning no lock.
  if (!m_Counts) {
    std::unique_ptr<FpgaWindow> counts(new FpgaWindow);
    if (!counts->Open(m_Root + InputSwitch::kCountsPath)) return 0;
    m_Counts = std::move(counts);
  }
  uint32_t value = 0;
  m_Counts->Read(InputSwitch::kAsiStream, value);
  return value;
}

uint32_t Gs2971Model::Read(unsigned reg) {
  if (reg != kAsiLock) return Word(reg);
  const bool locked = Word(kResetLine) == 1 && Word(kAsiMode1) == 1 && Word(kAsiMode2) == 1 &&
                      Word(kAsiEnable) == 1 && AsiPackets() != 0;
  return locked ? 1 : 0;
}

}  // namespace SimBoard
