/*
 * Picks the CRC and the body, which lies between long header and CRC, out of a section's bytes.
 */
#include "vireo/Section.h"

namespace Vireo {

uint32_t Section::GetCrc() const {
  unsigned int n = m_Bytes.GetSize();
  if (n < SHORT_HEADER_SIZE + CRC_SIZE)
    return 0;
  const uint8_t* p = m_Bytes.GetBegin() + n - CRC_SIZE;
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

const uint8_t* Section::GetBody() const {
  return GetBodySize() ? m_Bytes.GetBegin() + LONG_HEADER_SIZE : nullptr;
}

unsigned int Section::GetBodySize() const {
  unsigned int n = m_Bytes.GetSize();
  // Compared before subtracting, since the unsigned difference would wrap for a short section.
  return n > LONG_HEADER_SIZE + CRC_SIZE ? n - LONG_HEADER_SIZE - CRC_SIZE : 0;
}

}  // namespace Vireo
