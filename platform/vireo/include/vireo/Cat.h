// Reader of a conditional access table (CAT, table id 0x01): the descriptors of all its
// sections (only whole descriptors: a ragged loop ends at its last whole one). A list that is
// not a well-formed CAT reads as invalid with no descriptors. Copies share the sections. Value type, no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "vireo/DescriptorList.h"
#include "vireo/SectionList.h"

namespace Vireo {

class Cat {
 public:
  static constexpr uint8_t TABLE_ID = 0x01;

  Cat() : m_Valid(false) {}
  explicit Cat(const SectionList& list);

  bool GetValid() const { return m_Valid; }
  uint8_t GetVersion() const { return m_Valid ? m_List.GetVersion() : 0; }
  unsigned int GetDescriptorCount() const;
  // The i-th descriptor over all sections; empty past the end.
  Descriptor GetDescriptor(unsigned int i) const;

 private:
  SectionList m_List;
  bool m_Valid;
  std::vector<DescriptorList> m_Loops;  // one per section
};

}  // namespace Vireo
