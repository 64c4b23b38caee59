// Reader of a program association table (PAT, table id 0x00): the transport stream id and
// the (program number, PMT PID) entries of every section, in order; program 0 names the
// network PID. A list that is not a well-formed PAT, or whose program loop runs past its
// section, reads as invalid with no entries. Copies share the sections. Value type, no lock.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vireo/SectionList.h"

namespace Vireo {

class Pat {
 public:
  static constexpr uint8_t TABLE_ID = 0x00;

  Pat() : m_Valid(false) {}
  explicit Pat(const SectionList& list);

  bool GetValid() const { return m_Valid; }
  const SectionList& GetSectionList() const { return m_List; }
  uint16_t GetStreamId() const { return m_Valid ? m_List.GetTableIdExtension() : 0; }
  uint8_t GetVersion() const { return m_Valid ? m_List.GetVersion() : 0; }
  unsigned int GetProgramCount() const { return static_cast<unsigned int>(m_Programs.size()); }
  // 0 and the null PID 0x1FFF past the last entry.
  uint16_t GetProgramNumberFromIndex(unsigned int i) const;
  uint16_t GetPidFromIndex(unsigned int i) const;
  // Position of the first entry of the program, -1 when the PAT does not list it.
  int GetIndexFromProgramNumber(uint16_t programNumber) const;
  // PMT PID of the program, the null PID 0x1FFF when the PAT does not list it.
  uint16_t GetPidFromProgramNumber(uint16_t programNumber) const;

 private:
  SectionList m_List;
  bool m_Valid;
  std::vector<std::pair<uint16_t, uint16_t>> m_Programs;
};

}  // namespace Vireo
