// Bit rate of a packet stream: every packet counts 188 bytes at the time it is put (2000 ms
// window, see BitrateCalculator). Threads as BitrateCalculator.
#pragma once

#include <cstdint>

#include "vireo/BitrateCalculator.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TsBitrateCalculator {
 public:
  explicit TsBitrateCalculator(uint32_t windowMs = 2000) : m_Calculator(windowMs) {}

  void PutTsPacket(const TsPacket& packet) {
    (void)packet;
    m_Calculator.AddBytes(TsPacket::SIZE);
  }
  void PutTsPacket(const TsPacket& packet, uint64_t stamp) {
    (void)packet;
    m_Calculator.AddBytes(TsPacket::SIZE, stamp);
  }
  uint64_t CalculateBitrate() const { return m_Calculator.CalculateBitrate(); }
  bool IsStable() const { return m_Calculator.IsStable(); }
  void Reset() { m_Calculator.Reset(); }

 private:
  BitrateCalculator m_Calculator;
};

}  // namespace Vireo
