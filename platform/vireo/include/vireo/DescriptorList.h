// A descriptor loop of a table, as a view of the table's shared bytes. Only whole
// descriptors are read: a descriptor running past the loop's end ends the loop there and
// makes the loop ragged (IsRagged). Copies allocate nothing. Value type, no lock.
#pragma once

#include <cstdint>

#include "CSlice.h"
#include "vireo/Descriptor.h"

namespace Vireo {

class DescriptorList {
 public:
  DescriptorList() {}
  explicit DescriptorList(const XP::CSlice<unsigned char>& loop) : m_Loop(loop) {}

  unsigned int GetCount() const;
  unsigned int GetCount(uint8_t tag) const;
  // The i-th descriptor; empty past the end.
  Descriptor GetDescriptor(unsigned int i) const;
  // The n-th descriptor with the tag; empty when there are fewer.
  Descriptor GetDescriptorByTag(uint8_t tag, unsigned int n = 0) const;
  bool IsRagged() const;

  const XP::CSlice<unsigned char>& GetBytes() const { return m_Loop; }

 private:
  XP::CSlice<unsigned char> m_Loop;
};

}  // namespace Vireo
