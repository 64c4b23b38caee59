/*
 * Reads a subtitling descriptor as entries of language code, type and two 16-bit page ids; an
 * index past the end gives zero or an empty string.
 */
#include "vireo/DvbSubtitlesDescriptor.h"

#include "ByteReader.h"

namespace Vireo {

// False rejects a descriptor without entries.
bool DvbSubtitlesDescriptor::Parse() { return ParseEntries(false); }

std::string DvbSubtitlesDescriptor::GetLanguageCodeString(unsigned int k) const { return LanguageCode(k); }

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
