// Configuration of the transport-stream network encapsulator (addresses, ports, framing,
// RTP source and FEC), filled by the internal MPEG-over-IP transmitter. Plain value.
#pragma once

#include <cstdint>

#include "CIpAddress.h"
#include "CMacAddress.h"

namespace Vireo {

// Framing of the TS packets in the IP payload: 1 plain UDP, 2 RTP; any other value frames
// as UDP.
enum IpEncapsulation_e : uint32_t { IpEncapsulationNone = 0, IpEncapsulationUdp = 1, IpEncapsulationRtp = 2 };

struct EncapConfig_t {
  XP::CMacAddress sourceMac;
  XP::CIpAddress sourceIp;
  uint16_t sourcePort = 0;
  XP::CMacAddress destinationMac;  // derived from a multicast group or learned for unicast
  XP::CIpAddress destinationIp;
  uint16_t destinationPort = 0;
  IpEncapsulation_e encapsulation = IpEncapsulationNone;
  uint32_t ssrc = 0;        // RTP synchronisation source
  bool fecEnabled = false;  // the three FEC fields are set together
  uint8_t fecRows = 0;      // 0 when only columns are sent
  uint8_t fecColumns = 0;
  bool useLastTimestamp = false;
};

}  // namespace Vireo
