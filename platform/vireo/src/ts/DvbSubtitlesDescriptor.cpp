#include "vireo/DvbSubtitlesDescriptor.h"

#include "ByteReader.h"
#include "LanguageCode.h"

namespace Vireo {

bool DvbSubtitlesDescriptor::Parse() {
  m_Count = 0;
  const unsigned int length = m_Descriptor.GetLength();
  if (m_Descriptor.GetTag() != TAG || length == 0 || length % ENTRY_SIZE)
    return false;
  m_Count = length / ENTRY_SIZE;
  return true;
}

const uint8_t* DvbSubtitlesDescriptor::Entry(unsigned int k) const {
  return k < m_Count ? m_Descriptor.GetBytes().GetBegin() + 2 + k * ENTRY_SIZE : nullptr;
}

std::string DvbSubtitlesDescriptor::GetLanguageCodeString(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? LanguageCodeString(e) : std::string();
}

uint8_t DvbSubtitlesDescriptor::GetSubtitlingType(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? e[3] : 0;
}

uint16_t DvbSubtitlesDescriptor::GetCompositionPageId(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? Bytes::Get16(e + 4) : 0;
}

uint16_t DvbSubtitlesDescriptor::GetAncillaryPageId(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? Bytes::Get16(e + 6) : 0;
}

}  // namespace Vireo
