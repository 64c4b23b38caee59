// The payload of one subtitle PES packet with its presentation time (shared bytes).
// Plain value; no lock.
#pragma once

#include "CSlice.h"
#include "vireo/Pcr.h"

namespace Vireo {

struct SubtitlePesData_t {
  Pcr pts;
  XP::CSlice<unsigned char> data;
};

}  // namespace Vireo
