// One access unit of an elementary stream (a coded picture, an audio frame): presentation
// and decoding times and the payload bytes, which copies share (XP::CSlice). Video units are
// Annex B byte streams. Plain value; no lock.
#pragma once

#include <cstdint>

#include "CSlice.h"
#include "vireo/Pcr.h"

namespace Vireo {

class AccessUnit {
 public:
  AccessUnit() {}
  AccessUnit(const Pcr& pts, const Pcr& dts, const XP::CSlice<unsigned char>& payload)
      : m_Pts(pts), m_Dts(dts), m_Payload(payload) {}

  // Times in 27 MHz ticks; a unit without its own DTS carries its PTS as DTS.
  const Pcr& GetPts() const { return m_Pts; }
  const Pcr& GetDts() const { return m_Dts.IsValid() ? m_Dts : m_Pts; }
  void SetPts(const Pcr& pts) { m_Pts = pts; }
  void SetDts(const Pcr& dts) { m_Dts = dts; }

  const XP::CSlice<unsigned char>& GetPayload() const { return m_Payload; }
  // The first byte (null when empty) and the size, for byte scanners.
  unsigned char* GetData() const { return const_cast<unsigned char*>(m_Payload.GetBegin()); }
  unsigned int GetSize() const { return m_Payload.GetSize(); }
  void SetPayload(const XP::CSlice<unsigned char>& payload) { m_Payload = payload; }

 private:
  Pcr m_Pts;
  Pcr m_Dts;
  XP::CSlice<unsigned char> m_Payload;
};

}  // namespace Vireo
