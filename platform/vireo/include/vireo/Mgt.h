// Reader of an ATSC master guide table (MGT, A/65 6.2; table id 0xC7 on PID 0x1FFB): the
// tables it lists with their type, PID and version. Table type 0 is the current terrestrial
// virtual channel table. A list that is not a well-formed MGT, or whose table loop runs past
// its section, reads as invalid with no tables. Copies share the sections. Value type.
#pragma once

#include <cstdint>
#include <vector>

#include "vireo/SectionList.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class Mgt {
 public:
  static constexpr uint8_t TABLE_ID = 0xC7;
  static constexpr uint16_t PID = 0x1FFB;
  static constexpr uint16_t TABLE_TYPE_TVCT_CURRENT = 0x0000;

  Mgt() : m_Valid(false) {}
  explicit Mgt(const SectionList& list);

  bool GetValid() const { return m_Valid; }
  uint8_t GetVersion() const { return m_Valid ? m_List.GetVersion() : 0; }
  unsigned int GetTableCount() const { return static_cast<unsigned int>(m_Tables.size()); }
  // Past the last table: type 0xFFFF, the null PID, version 0.
  uint16_t GetTableType(unsigned int i) const { return i < m_Tables.size() ? m_Tables[i].type : 0xFFFF; }
  uint16_t GetTablePid(unsigned int i) const { return i < m_Tables.size() ? m_Tables[i].pid : TsPacket::NULL_PID; }
  uint8_t GetTableVersion(unsigned int i) const { return i < m_Tables.size() ? m_Tables[i].version : 0; }

 private:
  struct Table_t {
    uint16_t type;
    uint16_t pid;
    uint8_t version;
  };

  SectionList m_List;
  bool m_Valid;
  std::vector<Table_t> m_Tables;
};

}  // namespace Vireo
