// One ancillary data packet (SMPTE 291) for the SDI output: time stamp, placement, DID,
// SDID, data count, user data words (shared by copies), checksum and flags.
// Plain value; no lock.
#pragma once

#include <cstdint>

#include "CSlice.h"
#include "vireo/Pcr.h"

namespace Vireo {

struct AncPacket_t {
  Pcr timestamp;
  uint8_t channel = 0;            // 0 luma, 1 colour difference
  uint16_t lineNumber = 0;
  uint16_t horizontalOffset = 0;
  uint16_t did = 0;
  uint16_t sdid = 0;
  uint16_t dataCount = 0;
  XP::CSlice<unsigned char> data;
  uint16_t checksum = 0;
  uint32_t flags = 0;
};

}  // namespace Vireo
