// The DDR window (see CIoCommunicator.h).
#include "CIoCommunicator.h"

#include <cstdio>

#include "Time.h"

// Passes 32-bit accesses on to a mapping that Initialize has to make first. Until it succeeds,
// m_Valid keeps the accessors away from the null or unusable adapter. The old mapping is released
// before the new one is made, so the two never overlap.
bool CIoCommunicator::Initialize(unsigned int base, unsigned int size) {
  m_Adapter.reset();
  m_Adapter.reset(new MemAdapter(base, size));
  m_Size = size;
  m_Valid = m_Adapter->IsValid();
  if (!m_Valid) std::fprintf(stderr, "TsioCommunicator failed to instantiate MemAdapter.\n");
  return m_Valid;
}

uint8_t CIoCommunicator::Read8(uint32_t) { return 0; }
bool CIoCommunicator::Write8(uint32_t, uint8_t) { return false; }
uint16_t CIoCommunicator::Read16(uint32_t) { return 0; }
bool CIoCommunicator::Write16(uint32_t, uint16_t) { return false; }

uint32_t CIoCommunicator::Read32(uint32_t offset) { return m_Valid ? m_Adapter->Read(offset) : 0; }

bool CIoCommunicator::Write32(uint32_t offset, uint32_t value) {
  if (m_Valid) m_Adapter->Write(offset, value);
  return true;
}

bool CIoCommunicator::WaitForCondition(uint32_t offset, uint32_t mask, uint32_t value, uint32_t timeout) {
  const uint64_t deadline = XP::Time::GetUptime() + timeout;
  for (;;) {
    // The word is tested before the clock, so a timeout of 0 still gets one read. Bits of value
    // outside mask can never match.
    if ((Read32(offset) & mask) == value) return true;
    if (XP::Time::GetUptime() >= deadline) return false;
  }
}
