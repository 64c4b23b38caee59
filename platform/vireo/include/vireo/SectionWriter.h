// Writes long-form table sections (syntax header, body, CRC-32) and cuts a table into
// sections: the one writer of PAT, PMT and SDT sections for the TS generator, and of the
// hand-built tables of the tests. Stateless, any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "CSlice.h"
#include "vireo/Section.h"

namespace Vireo {

struct SectionHeader_t {
  uint8_t tableId = 0;
  uint16_t tableIdExtension = 0;
  uint8_t version = 0;  // 5 bits
  bool currentNext = true;
  // The bit after section_syntax_indicator: '0' in PSI, 1 in DVB SI (reserved_future_use).
  bool privateIndicator = false;
};

class SectionWriter {
 public:
  typedef std::vector<uint8_t> Bytes_t;

  // One section with the given body; an empty slice when the body does not fit a section
  // of maxSectionLength (section_length counts the 5 header bytes after it, body and CRC).
  static XP::CSlice<unsigned char> WriteSection(const SectionHeader_t& header, uint8_t sectionNumber,
                                                uint8_t lastSectionNumber, const uint8_t* body,
                                                unsigned int bodySize,
                                                unsigned int maxSectionLength = Section::MAX_PSI_SECTION_LENGTH);

  // The sections of one table: every section's body opens with the fixed part (the PMT's PCR
  // PID and program info, the SDT's network id...) followed by as many whole items (loop
  // entries, never split) as fit. No items gives one section. Empty when the fixed part and
  // one item do not fit a section, or more than 256 sections would be needed.
  static std::vector<XP::CSlice<unsigned char>> WriteTable(
      const SectionHeader_t& header, const Bytes_t& fixed, const std::vector<Bytes_t>& items,
      unsigned int maxSectionLength = Section::MAX_PSI_SECTION_LENGTH);
};

}  // namespace Vireo
