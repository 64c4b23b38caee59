// Base of the descriptors made of fixed-size entries that open with an ISO 639 language code
// (teletext, subtitling): the size check of Parse and the view of entry k. Value type.
#pragma once

#include <cstdint>
#include <string>

#include "vireo/Descriptor.h"

namespace Vireo {

class EntryDescriptor {
 protected:
  EntryDescriptor(const Descriptor& descriptor, uint8_t tag, unsigned int entrySize)
      : m_Descriptor(descriptor), m_Tag(tag), m_EntrySize(entrySize), m_Count(0) {}

  // False, and no entry taken, for another tag or a length that is not whole entries (nor
  // none, unless allowed).
  bool ParseEntries(bool allowNone);
  unsigned int GetEntryCount() const { return m_Count; }
  // Entry k's bytes, null past the last.
  const uint8_t* Entry(unsigned int k) const;
  // Entry k's language code, printable ASCII ('?' for any other byte); empty past the last.
  std::string LanguageCode(unsigned int k) const;

 private:
  Descriptor m_Descriptor;
  uint8_t m_Tag;
  unsigned int m_EntrySize;
  unsigned int m_Count;
};

}  // namespace Vireo
