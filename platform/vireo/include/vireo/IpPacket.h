// Read access to an IPv4 packet's header over a byte slice (the payload of an Ethernet
// frame). A slice too short for the field read, or not IPv4, gives 0.0.0.0 or 0.
// Plain value; no lock.
#pragma once

#include <cstdint>

#include "CIpAddress.h"
#include "CSlice.h"

namespace Vireo {

class IpPacket {
 public:
  static constexpr unsigned int MIN_HEADER_SIZE = 20;

  explicit IpPacket(const XP::CSlice<unsigned char>& data) : m_Data(data) {}

  bool IsValid() const;  // at least a minimal IPv4 header
  XP::CIpAddress GetSrcAddress() const;
  XP::CIpAddress GetDstAddress() const;
  uint8_t GetProtocol() const;
  unsigned int GetHeaderSize() const;  // IHL x 4, 0 when invalid

 private:
  XP::CSlice<unsigned char> m_Data;
};

}  // namespace Vireo
