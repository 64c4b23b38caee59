/*
 * Decodes teletext entries straight from the descriptor's bytes; an index without an entry gives 0
 * from the numeric getters.
 */
#include "vireo/TeletextDescriptor.h"

namespace Vireo {

bool TeletextDescriptor::Parse() { return ParseEntries(true); }

std::string TeletextDescriptor::GetLanguageCodeString(unsigned int k) const { return LanguageCode(k); }

uint8_t TeletextDescriptor::GetTeletextType(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? e[3] >> 3 : 0;
}

uint8_t TeletextDescriptor::GetMagazineNumber(unsigned int k) const {
  const uint8_t* e = Entry(k);
  if (!e)
    return 0;
  uint8_t magazine = e[3] & 0x07;
  // Magazine 8 is sent as 0: e[3] = 0x10 gives type 2, magazine 8.
  return magazine ? magazine : 8;
}

uint8_t TeletextDescriptor::GetPageNumber(unsigned int k) const {
  const uint8_t* e = Entry(k);
  return e ? e[4] : 0;
}

}  // namespace Vireo
