/*
 * Writes two fixed values to the bypass registers through the adapter.
 */
#include "TsBypass.h"

namespace {
const unsigned int kBypassEnable = 0xA00;
const unsigned int kBypassSelect = 0xA01;
}  // namespace

// Writes no register; the adapter is kept by reference and must outlive this object.
TsBypass::TsBypass(IMemAdapter& memory)
    : m_Log(log4cpp::Category::getInstance("kestrel.tsbypass")), m_Memory(memory) {}

void TsBypass::Initialize() {
  m_Memory.Write(kBypassEnable, 1);
  m_Memory.Write(kBypassSelect, 0);
}
