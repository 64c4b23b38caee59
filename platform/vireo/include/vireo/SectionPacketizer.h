// Cuts sections into transport-stream packets of one PID: sections back to back, a pointer
// field in every packet where one starts, the rest of the last packet stuffed with 0xFF,
// the continuity counter running on from call to call. One object per PID; no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "CSlice.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class SectionPacketizer {
 public:
  explicit SectionPacketizer(uint16_t pid, uint8_t continuityCounter = 0)
      : m_Pid(pid & 0x1FFF), m_ContinuityCounter(continuityCounter & 0x0F) {}

  // The packets carrying the sections, as views of one new buffer.
  std::vector<TsPacket> Packetize(const std::vector<XP::CSlice<unsigned char>>& sections);

  uint16_t GetPid() const { return m_Pid; }
  // The counter of the next packet.
  uint8_t GetContinuityCounter() const { return m_ContinuityCounter; }

 private:
  uint16_t m_Pid;
  uint8_t m_ContinuityCounter;
};

}  // namespace Vireo
