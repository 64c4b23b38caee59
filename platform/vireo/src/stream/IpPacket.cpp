// IPv4 header access (see IpPacket.h).
#include "vireo/IpPacket.h"

namespace Vireo {

// Reads IPv4 header fields from a slice, each getter checking IsValid first and returning zero or
// a default address when the version, length field or minimum size is wrong.
bool IpPacket::IsValid() const {
  return m_Data.GetSize() >= MIN_HEADER_SIZE && (m_Data[0] >> 4) == 4 && (m_Data[0] & 0x0F) >= 5;
}

namespace {
XP::CIpAddress Read(const XP::CSlice<unsigned char>& d, unsigned int offset) {
  return XP::CIpAddress(d[offset], d[offset + 1], d[offset + 2], d[offset + 3]);
}
}  // namespace

XP::CIpAddress IpPacket::GetSrcAddress() const { return IsValid() ? Read(m_Data, 12) : XP::CIpAddress(); }
XP::CIpAddress IpPacket::GetDstAddress() const { return IsValid() ? Read(m_Data, 16) : XP::CIpAddress(); }
uint8_t IpPacket::GetProtocol() const { return IsValid() ? m_Data[9] : 0; }
// The length field counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
unsigned int IpPacket::GetHeaderSize() const { return IsValid() ? (m_Data[0] & 0x0Fu) * 4 : 0; }

}  // namespace Vireo
