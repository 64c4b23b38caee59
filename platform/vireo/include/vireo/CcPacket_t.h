// Caption user data as the A/V subsystem sends it: a time stamp and the caption bytes
// (shared by copies). Plain value; no lock.
#pragma once

#include "CSlice.h"
#include "vireo/Pcr.h"

namespace Vireo {

struct CcPacket_t {
  Pcr timestamp;
  XP::CSlice<unsigned char> data;
};

}  // namespace Vireo
