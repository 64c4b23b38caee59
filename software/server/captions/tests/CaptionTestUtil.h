// Caption payloads as the A/V subsystem sends them, and byte lists for comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CSlice.h"
#include "vireo/CcPacket_t.h"

namespace CaptionTest {

typedef std::vector<uint8_t> Bytes;

// "GA94", 0x03, the flags with cc_count, em_data, then the constructs (3 bytes each).
inline Bytes Payload(const Bytes& constructs, int count = -1) {
  Bytes p = {'G', 'A', '9', '4', 0x03};
  const unsigned n = count < 0 ? unsigned(constructs.size() / 3) : unsigned(count);
  p.push_back(uint8_t(0x40 | (n & 0x1F)));
  p.push_back(0xFF);
  p.insert(p.end(), constructs.begin(), constructs.end());
  return p;
}

inline Vireo::CcPacket_t Packet(const Bytes& payload) {
  Vireo::CcPacket_t packet;
  packet.timestamp = Vireo::Pcr(0);
  packet.data = XP::CSlice<unsigned char>::Clone(payload.data(), unsigned(payload.size()));
  return packet;
}

inline Bytes Repeat(const Bytes& unit, unsigned times) {
  Bytes out;
  for (unsigned i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& b : parts) out.insert(out.end(), b.begin(), b.end());
  return out;
}

inline Bytes FromSlice(const XP::CSlice<unsigned char>& s) { return Bytes(s.GetBegin(), s.GetEnd()); }

}  // namespace CaptionTest
