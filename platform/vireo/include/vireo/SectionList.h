// The sections of one complete table version, in section-number order. Copies share one
// immutable record of the sections, whose bytes are shared slices: a copy allocates nothing
// and can be kept or handed to another thread. An empty list is a table never received.
#pragma once

#include <vector>

#include "CSharedPtr.h"
#include "vireo/Section.h"

namespace Vireo {

class SectionList {
 public:
  SectionList() {}
  explicit SectionList(const std::vector<Section>& sections);
  explicit SectionList(const std::vector<XP::CSlice<unsigned char>>& sections);

  bool IsEmpty() const { return GetCount() == 0; }
  unsigned int GetCount() const { return m_Sections.GetRawPtr() ? m_Sections->size() : 0; }
  // The i-th section; an empty section past the end.
  const Section& GetSection(unsigned int i) const;

  // Header fields of the first section (0 for an empty list).
  uint8_t GetTableId() const { return GetSection(0).GetTableId(); }
  uint16_t GetTableIdExtension() const { return GetSection(0).GetTableIdExtension(); }
  uint8_t GetVersion() const { return GetSection(0).GetVersion(); }

  // Same sections, byte for byte.
  bool operator==(const SectionList& other) const;
  bool operator!=(const SectionList& other) const { return !(*this == other); }

 private:
  XP::CSharedPtr<const std::vector<Section>> m_Sections;
};

}  // namespace Vireo
