// The ancillary packets of one frame with their presentation time. Plain value; no lock.
#pragma once

#include <vector>

#include "vireo/AncPacket_t.h"
#include "vireo/Pcr.h"

namespace Vireo {

class AdpContainer {
 public:
  void SetAncPackets(const std::vector<AncPacket_t>& packets) { m_Packets = packets; }
  const std::vector<AncPacket_t>& GetAncPackets() const { return m_Packets; }
  void SetPts(const Pcr& pts) { m_Pts = pts; }
  const Pcr& GetPts() const { return m_Pts; }

 private:
  std::vector<AncPacket_t> m_Packets;
  Pcr m_Pts;
};

}  // namespace Vireo
