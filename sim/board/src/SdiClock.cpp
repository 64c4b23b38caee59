// The SDI reference clock of the simulated board (see simboard/SdiClock.h).
#include "simboard/SdiClock.h"

#include "simboard/I2cBus.h"

#include <cstring>

namespace SimBoard {

namespace {

// Models the clock generator as 256 registers plus a running frequency offset, both in one state
// file. Writing the control register steps that offset up or down by the step word, or clears it.
// FrequencyMilliHz adds the offset to the nominal rate, and SdiClockRegister shows the result in
// whole hertz.
const size_t kRegisters = 256;
const size_t kOffsetAt = kRegisters;  // int64 mHz, host order
const size_t kFileSize = kRegisters + 8;
const uint8_t kControl = 0x34;
const uint8_t kStepHigh = 0x85;

RegisterChip::Shape Si5338Shape() {
  RegisterChip::Shape s;
  s.size = kRegisters;
  s.fileSize = kFileSize;
  return s;
}

}  // namespace

Si5338Model::Si5338Model(const std::string& statePath) : RegisterChip(statePath, Si5338Shape()) {}

// The caller holds the state lock; a file that is not open counts as offset 0.
int64_t Si5338Model::OffsetLocked() const {
  int64_t v = 0;
  if (m_state.IsOpen()) std::memcpy(&v, m_state.Data() + kOffsetAt, sizeof v);
  return v;
}

void Si5338Model::SetOffsetLocked(int64_t milliHz) {
  if (m_state.IsOpen()) std::memcpy(m_state.Data() + kOffsetAt, &milliHz, sizeof milliHz);
}

bool Si5338Model::Write(const uint8_t* data, size_t n) {
  if (!m_state.IsOpen()) return RegisterChip::Write(data, n);
  // Covers the register write and the offset update, so steps from two processes are not lost.
  StateLock lock(m_state);
  if (!RegisterChip::Write(data, n)) return false;
  // Only a write that carries a value to the control register acts.
  if (n < 2 || data[0] > kControl || data[0] + n - 1 < kControl) return true;
  const uint8_t control = data[kControl - data[0] + 1];
  uint64_t word = 0;
  for (size_t i = 0; i < 4; ++i) word = word << 8 | Peek(kStepHigh + i);
  // The word is built from four registers, high byte first; a word of 1000 steps by 1485000 mHz,
  // or 1485 Hz.
  const int64_t step = static_cast<int64_t>(word * 1485);  // mHz: 1.485 Hz a unit
  if (control == 0x40)
    SetOffsetLocked(OffsetLocked() + step);
  else if (control == 0x60)
    SetOffsetLocked(OffsetLocked() - step);
  else if (control == 0x10)
    SetOffsetLocked(0);
  return true;
}

uint64_t Si5338Model::FrequencyMilliHz() {
  if (!m_state.IsOpen()) return 0;
  StateLock lock(m_state);
  const int64_t hz = static_cast<int64_t>(kNominalHz) * 1000 + OffsetLocked();
  // A large negative offset stops at 0, as the result is unsigned.
  return hz < 0 ? 0 : static_cast<uint64_t>(hz);
}

uint32_t SdiClockRegister::Read() {
  Si5338Model* chip = I2cBus::Get(0).SdiClockGenerator(Si5338Model::kAddress);
  if (!chip) return 0;
  const uint64_t hz = chip->FrequencyMilliHz() / 1000;
  return hz > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(hz);
}

}  // namespace SimBoard
