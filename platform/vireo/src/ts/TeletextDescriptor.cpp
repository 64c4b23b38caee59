#include "vireo/TeletextDescriptor.h"

#include "LanguageCode.h"

namespace Vireo {

bool TeletextDescriptor::Parse() {
  m_Count = 0;
  const unsigned int length = m_Descriptor.GetLength();
  if (m_Descriptor.GetTag() != TAG || length % ENTRY_SIZE)
    return false;
  m_Count = length / ENTRY_SIZE;
  return true;
}

const uint8_t* TeletextDescriptor::Entry(unsigned int k) const {
  return k < m_Count ? m_Descriptor.GetBytes().GetBegin() + 2 + k * ENTRY_SIZE : nullptr;
}

std::string TeletextDescriptor::GetLanguageCodeString(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? LanguageCodeString(e) : std::string();
}

uint8_t TeletextDescriptor::GetTeletextType(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? e[3] >> 3 : 0;
}

uint8_t TeletextDescriptor::GetMagazineNumber(unsigned int k) const {
  const uint8_t* e = Entry(k);
  if (!e)
    return 0;
  uint8_t magazine = e[3] & 0x07;
  return magazine ? magazine : 8;
}

uint8_t TeletextDescriptor::GetPageNumber(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? e[4] : 0;
}

}  // namespace Vireo
