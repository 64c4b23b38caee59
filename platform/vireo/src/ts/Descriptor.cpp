/*
 * Holds one descriptor cut to its stated length; input too short for that length leaves it empty.
 */
#include "vireo/Descriptor.h"

namespace Vireo {

Descriptor::Descriptor(const XP::CSlice<unsigned char>& bytes) {
  if (bytes.GetSize() >= 2 && bytes.GetSize() >= 2u + bytes[1])
    m_Bytes = bytes.Subslice(0, 2u + bytes[1]);
}

XP::CSlice<unsigned char> Descriptor::GetData() const {
  if (!IsValid() || !m_Bytes[1])
    return XP::CSlice<unsigned char>();
  return m_Bytes.Subslice(2, m_Bytes[1]);
}

}  // namespace Vireo
