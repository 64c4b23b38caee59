/*
 * Walks the list once and rejects the whole table at the first section that disagrees with its
 * position, its own length or the first section.
 */
#include "TableCheck.h"

namespace Vireo {

bool IsWellFormedTable(const SectionList& list, uint8_t tableId) {
  const unsigned int count = list.GetCount();
  // Section numbers have 8 bits, so a table has at most 256 sections.
  if (count == 0 || count > 256)
    return false;
  const Section& first = list.GetSection(0);
  for (unsigned int i = 0; i < count; ++i) {
    const Section& s = list.GetSection(i);
    if (s.GetSize() < Section::LONG_HEADER_SIZE + Section::CRC_SIZE || s.GetTableId() != tableId ||
        !s.GetSyntaxIndicator() || s.GetSectionLength() + Section::SHORT_HEADER_SIZE != s.GetSize() ||
        s.GetSectionNumber() != i || s.GetLastSectionNumber() != count - 1 ||
        s.GetVersion() != first.GetVersion() || s.GetTableIdExtension() != first.GetTableIdExtension())
      return false;
  }
  return true;
}

}  // namespace Vireo
