// Reader of an ATSC terrestrial virtual channel table (TVCT, A/65 6.3.1; table id 0xC8 on
// PID 0x1FFB): over all sections, the channels with their short name (UTF-8), major and
// minor numbers and program number. A list that is not a well-formed TVCT, or whose channel
// loop runs past its section, reads as invalid with no channels. Copies share the sections.
// Value type, no lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vireo/SectionList.h"

namespace Vireo {

class Vct {
 public:
  static constexpr uint8_t TABLE_ID_TERRESTRIAL = 0xC8;

  Vct() : m_Valid(false) {}
  explicit Vct(const SectionList& list);

  bool GetValid() const { return m_Valid; }
  uint16_t GetTransportStreamId() const { return m_Valid ? m_List.GetTableIdExtension() : 0; }
  uint8_t GetVersion() const { return m_Valid ? m_List.GetVersion() : 0; }
  unsigned int GetChannelCount() const { return static_cast<unsigned int>(m_Channels.size()); }
  // Position of the first channel carrying the program, -1 when none.
  int GetIndexFromProgramNumber(uint16_t programNumber) const;
  // Past the last channel: empty name, numbers 0.
  std::string GetShortName(unsigned int i) const;
  uint16_t GetMajorChannelNumber(unsigned int i) const;
  uint16_t GetMinorChannelNumber(unsigned int i) const;
  uint16_t GetProgramNumber(unsigned int i) const;

 private:
  // Offsets of the channels' fixed parts in their sections.
  struct Channel_t {
    unsigned int section;
    unsigned int offset;
  };
  const uint8_t* Channel(unsigned int i) const;

  SectionList m_List;
  bool m_Valid;
  std::vector<Channel_t> m_Channels;
};

}  // namespace Vireo
