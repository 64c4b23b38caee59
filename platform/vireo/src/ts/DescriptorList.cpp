/*
 * Counts and finds descriptors in a raw loop by walking it afresh on each call. Nothing is cached,
 * and a descriptor that overruns the loop ends the walk.
 */
#include "vireo/DescriptorList.h"

namespace Vireo {

namespace {

// Calls visit(offset, tag) for each whole descriptor until it returns false; the offset
// where the walk stopped.
template <typename Visit>
unsigned int Walk(const XP::CSlice<unsigned char>& loop, Visit visit) {
  const unsigned int n = loop.GetSize();
  unsigned int i = 0;
  // The first test guards the read of the length byte in the second.
  while (i + 2 <= n && i + 2 + loop[i + 1] <= n) {
    if (!visit(i, loop[i]))
      return i;
    i += 2 + loop[i + 1];
  }
  return i;
}

}  // namespace

unsigned int DescriptorList::GetCount() const {
  unsigned int count = 0;
  Walk(m_Loop, [&](unsigned int, uint8_t) { ++count; return true; });
  return count;
}

unsigned int DescriptorList::GetCount(uint8_t tag) const {
  unsigned int count = 0;
  Walk(m_Loop, [&](unsigned int, uint8_t t) { count += (t == tag); return true; });
  return count;
}

Descriptor DescriptorList::GetDescriptor(unsigned int i) const {
  Descriptor found;
  Walk(m_Loop, [&](unsigned int at, uint8_t) {
    // The captured index counts down and reaches zero at the wanted descriptor.
    if (i--)
      return true;
    found = Descriptor(m_Loop.Subslice(at, 2u + m_Loop[at + 1]));
    return false;
  });
  return found;
}

Descriptor DescriptorList::GetDescriptorByTag(uint8_t tag, unsigned int n) const {
  Descriptor found;
  Walk(m_Loop, [&](unsigned int at, uint8_t t) {
    // Only matching tags use up n, since the test stops early for others: n = 1 returns the second
    // match.
    if (t != tag || n--)
      return true;
    found = Descriptor(m_Loop.Subslice(at, 2u + m_Loop[at + 1]));
    return false;
  });
  return found;
}

// A 5-byte loop with one 4-byte descriptor stops at 4 and is ragged.
bool DescriptorList::IsRagged() const {
  return Walk(m_Loop, [](unsigned int, uint8_t) { return true; }) != m_Loop.GetSize();
}

}  // namespace Vireo
