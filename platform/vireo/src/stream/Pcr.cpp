// Program clock arithmetic on the circle of the PCR range.
#include "vireo/Pcr.h"

namespace Vireo {

// Compares clock values on a circle of RANGE ticks, taking the shorter way round, so a wrap is no
// jump: from RANGE - 10 to 5 is +15, and back is -15. Invalid operands give 0, an invalid Pcr or
// false.
int64_t Pcr::SignedDiffTo(const Pcr& other) const {
  if (!m_Valid || !other.m_Valid) return 0;
  uint64_t forward = (other.m_Value + RANGE - m_Value) % RANGE;
  return forward <= RANGE / 2 ? static_cast<int64_t>(forward) : -static_cast<int64_t>(RANGE - forward);
}

Pcr Pcr::AbsDiff(const Pcr& other) const {
  if (!m_Valid || !other.m_Valid) return Pcr();
  int64_t d = SignedDiffTo(other);
  return Pcr(static_cast<uint64_t>(d < 0 ? -d : d));
}

bool Pcr::IsEarlierThan(const Pcr& other) const {
  if (!m_Valid || !other.m_Valid) return false;
  return SignedDiffTo(other) > 0;
}

}  // namespace Vireo
