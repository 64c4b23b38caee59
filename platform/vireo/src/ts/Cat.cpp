/*
 * Turns each section of a CAT into one descriptor loop and numbers the descriptors through all
 * loops as if they were a single list.
 */
#include "vireo/Cat.h"

#include "TableCheck.h"

namespace Vireo {

Cat::Cat(const SectionList& list) : m_List(list), m_Valid(false) {
  if (!IsWellFormedTable(list, TABLE_ID))
    return;
  for (unsigned int n = 0; n < list.GetCount(); ++n) {
    const Section& s = list.GetSection(n);
    // The slice is skipped for an empty body, which gives an empty loop.
    DescriptorList loop(s.GetBodySize() ? s.GetBytes().Subslice(Section::LONG_HEADER_SIZE, s.GetBodySize())
                                        : XP::CSlice<unsigned char>());
    m_Loops.push_back(loop);
  }
  m_Valid = true;
}

unsigned int Cat::GetDescriptorCount() const {
  unsigned int count = 0;
  for (const DescriptorList& loop : m_Loops)
    count += loop.GetCount();
  return count;
}

Descriptor Cat::GetDescriptor(unsigned int i) const {
  for (const DescriptorList& loop : m_Loops) {
    unsigned int count = loop.GetCount();
    if (i < count)
      return loop.GetDescriptor(i);
    // With loops of 2 and 3 descriptors, index 3 becomes 1 in the second loop.
    i -= count;
  }
  return Descriptor();
}

}  // namespace Vireo
