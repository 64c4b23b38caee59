/*
 * Reads the list of tables from a one-section MGT, building it aside so that a malformed body
 * leaves the object empty and invalid.
 */
#include "vireo/Mgt.h"

#include "ByteReader.h"
#include "TableCheck.h"

namespace Vireo {

Mgt::Mgt(const SectionList& list) : m_List(list), m_Valid(false) {
  if (!IsWellFormedTable(list, TABLE_ID) || list.GetCount() != 1)
    return;
  const Section& s = list.GetSection(0);
  const uint8_t* body = s.GetBody();
  const unsigned int size = s.GetBodySize();
  // protocol_version, tables_defined, the table loop, then the MGT's own descriptors.
  if (size < 5)
    return;
  const unsigned int count = Bytes::Get16(body + 1);
  std::vector<Table_t> tables;
  unsigned int at = 3;
  for (unsigned int i = 0; i < count; ++i) {
    // The fixed part of an entry is 11 bytes, ending in the descriptor length; the descriptors are
    // stepped over, not kept.
    if (at + 11 > size)
      return;
    const unsigned int descriptorsLength = Bytes::Get12(body + at + 9);
    if (at + 11 + descriptorsLength > size)
      return;
    tables.push_back({Bytes::Get16(body + at), Bytes::Get13(body + at + 2), static_cast<uint8_t>(body[at + 4] & 0x1F)});
    at += 11 + descriptorsLength;
  }
  // The closing descriptor loop must fit but is not stored.
  if (at + 2 > size || at + 2 + Bytes::Get12(body + at) > size)
    return;
  m_Tables.swap(tables);
  m_Valid = true;
}

}  // namespace Vireo
