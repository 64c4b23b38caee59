// The DVB teletext descriptor (tag 0x56, ETSI EN 300 468 6.2.43): page entries of language,
// teletext type, magazine and page number. Built from a descriptor; Parse checks it and must
// succeed before the getters mean anything. Entries are numbered from 0. Value type, no lock.
#pragma once

#include <cstdint>
#include <string>

#include "vireo/EntryDescriptor.h"

namespace Vireo {

class TeletextDescriptor : private EntryDescriptor {
 public:
  static constexpr uint8_t TAG = 0x56;
  static constexpr unsigned int ENTRY_SIZE = 5;

  explicit TeletextDescriptor(const Descriptor& descriptor) : EntryDescriptor(descriptor, TAG, ENTRY_SIZE) {}

  // False, and nothing is taken, for another tag or a length that is not a whole number of
  // entries.
  bool Parse();

  unsigned int GetPagesCount() const { return GetEntryCount(); }
  // ISO 639 code, printable ASCII ('?' for any other byte); empty past the last entry.
  std::string GetLanguageCodeString(unsigned int k) const;
  uint8_t GetTeletextType(unsigned int k) const;
  // 1 to 8: the 3-bit field, whose 0 stands for magazine 8.
  uint8_t GetMagazineNumber(unsigned int k) const;
  // The page byte as sent: two hex digits, 0x88 for page x88.
  uint8_t GetPageNumber(unsigned int k) const;
};

}  // namespace Vireo
