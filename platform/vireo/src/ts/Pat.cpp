/*
 * Flattens the sections of a PAT into one list of program number and PID pairs, searched from the
 * front. A failed lookup by number or index gives the null PID.
 */
#include "vireo/Pat.h"

#include "ByteReader.h"
#include "TableCheck.h"
#include "vireo/TsPacket.h"

namespace Vireo {

Pat::Pat(const SectionList& list) : m_List(list), m_Valid(false) {
  if (!IsWellFormedTable(list, TABLE_ID))
    return;
  for (unsigned int n = 0; n < list.GetCount(); ++n) {
    const Section& s = list.GetSection(n);
    // A body that is not whole 4-byte entries also discards what earlier sections gave.
    if (s.GetBodySize() % 4) {
      m_Programs.clear();
      return;
    }
    // GetBody is null for an empty body, hence the test of p.
    for (const uint8_t* p = s.GetBody(); p && p < s.GetBody() + s.GetBodySize(); p += 4)
      m_Programs.emplace_back(Bytes::Get16(p), Bytes::Get13(p + 2));
  }
  m_Valid = true;
}

uint16_t Pat::GetProgramNumberFromIndex(unsigned int i) const {
  return i < m_Programs.size() ? m_Programs[i].first : 0;
}

uint16_t Pat::GetPidFromIndex(unsigned int i) const {
  return i < m_Programs.size() ? m_Programs[i].second : TsPacket::NULL_PID;
}

// With duplicate program numbers the first entry wins.
int Pat::GetIndexFromProgramNumber(uint16_t programNumber) const {
  for (size_t i = 0; i < m_Programs.size(); ++i)
    if (m_Programs[i].first == programNumber)
      return static_cast<int>(i);
  return -1;
}

uint16_t Pat::GetPidFromProgramNumber(uint16_t programNumber) const {
  int i = GetIndexFromProgramNumber(programNumber);
  return i < 0 ? TsPacket::NULL_PID : m_Programs[i].second;
}

}  // namespace Vireo
