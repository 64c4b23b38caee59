/*
 * Keeps a table's sections in one vector behind a shared pointer to const, so the contents stay
 * fixed once a constructor is done. An empty input leaves the pointer unset, and an index out of
 * range reads as one common empty section.
 */
#include "vireo/SectionList.h"

#include <cstring>

namespace Vireo {

namespace {
const Section EMPTY_SECTION;
}

SectionList::SectionList(const std::vector<Section>& sections) {
  if (!sections.empty())
    m_Sections = XP::CSharedPtr<const std::vector<Section>>(new std::vector<Section>(sections));
}

SectionList::SectionList(const std::vector<XP::CSlice<unsigned char>>& sections) {
  if (sections.empty())
    return;
  std::vector<Section>* list = new std::vector<Section>();
  // Owned before it is filled, so an exception while copying frees the vector.
  m_Sections = XP::CSharedPtr<const std::vector<Section>>(list);
  list->reserve(sections.size());
  for (const XP::CSlice<unsigned char>& s : sections)
    list->push_back(Section(s));
}

const Section& SectionList::GetSection(unsigned int i) const {
  return i < GetCount() ? (*m_Sections)[i] : EMPTY_SECTION;
}

bool SectionList::operator==(const SectionList& other) const {
  if (GetCount() != other.GetCount())
    return false;
  for (unsigned int i = 0; i < GetCount(); ++i) {
    // Equality is by bytes, so a list built anew equals the old one.
    const XP::CSlice<unsigned char>& a = GetSection(i).GetBytes();
    const XP::CSlice<unsigned char>& b = other.GetSection(i).GetBytes();
    if (a.GetSize() != b.GetSize() || (a.GetSize() && std::memcmp(a.GetBegin(), b.GetBegin(), a.GetSize())))
      return false;
  }
  return true;
}

}  // namespace Vireo
