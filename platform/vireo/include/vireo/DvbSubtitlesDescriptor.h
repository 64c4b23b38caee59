// The DVB subtitling descriptor (tag 0x59, ETSI EN 300 468 6.2.41): entries of language,
// subtitling type, composition page and ancillary page. Built from a descriptor; Parse
// checks it and must succeed before the getters mean anything. Entries are numbered from 0;
// the single-entry forms read entry 0. Value type, no lock.
#pragma once

#include <cstdint>
#include <string>

#include "vireo/EntryDescriptor.h"

namespace Vireo {

class DvbSubtitlesDescriptor : private EntryDescriptor {
 public:
  static constexpr uint8_t TAG = 0x59;
  static constexpr unsigned int ENTRY_SIZE = 8;

  explicit DvbSubtitlesDescriptor(const Descriptor& descriptor) : EntryDescriptor(descriptor, TAG, ENTRY_SIZE) {}

  // False, and nothing is taken, for another tag or a length that is not a whole, non-zero
  // number of entries.
  bool Parse();

  unsigned int GetCount() const { return GetEntryCount(); }
  // ISO 639 code, printable ASCII ('?' for any other byte); empty past the last entry.
  std::string GetLanguageCodeString(unsigned int k = 0) const;
  uint8_t GetSubtitlingType(unsigned int k = 0) const;
  uint16_t GetCompositionPageId(unsigned int k = 0) const;
  uint16_t GetAncillaryPageId(unsigned int k = 0) const;
};

}  // namespace Vireo
