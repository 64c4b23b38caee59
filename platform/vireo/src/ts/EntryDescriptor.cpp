/*
 * Splits a descriptor's data into entries of equal size.
 */
#include "vireo/EntryDescriptor.h"

#include "LanguageCode.h"

namespace Vireo {

bool EntryDescriptor::ParseEntries(bool allowNone) {
  // Cleared first, so after a failed parse Entry returns null for every index.
  m_Count = 0;
  const unsigned int length = m_Descriptor.GetLength();
  if (m_Descriptor.GetTag() != m_Tag || length % m_EntrySize || (length == 0 && !allowNone))
    return false;
  m_Count = length / m_EntrySize;
  return true;
}

const uint8_t* EntryDescriptor::Entry(unsigned int k) const {
  // The 2 skips tag and length: with 8-byte entries, entry 1 starts at byte 10.
  return k < m_Count ? m_Descriptor.GetBytes().GetBegin() + 2 + k * m_EntrySize : nullptr;
}

std::string EntryDescriptor::LanguageCode(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? LanguageCodeString(e) : std::string();
}

}  // namespace Vireo
