// Reader of a program map table (PMT, table id 0x02): program number, version, PCR PID, the
// program-info descriptors and the elementary streams with their descriptors. A list that
// is not a well-formed PMT, or whose program-info or stream loop runs past its section,
// reads as invalid with no streams; a descriptor running past its loop ends that loop
// (DescriptorList). A default Pmt is empty and invalid. Copies share the sections.
// Value type, no lock.
#pragma once

#include <cstdint>
#include <vector>

#include "vireo/DescriptorList.h"
#include "vireo/SectionList.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class Pmt {
 public:
  static constexpr uint8_t TABLE_ID = 0x02;

  struct StreamInfo_t {
    uint8_t streamType = 0;
    uint16_t pid = TsPacket::NULL_PID;
    DescriptorList descriptors;
  };

  Pmt() : m_Valid(false), m_PcrPid(TsPacket::NULL_PID) {}
  explicit Pmt(const SectionList& list);

  bool GetValid() const { return m_Valid; }
  const SectionList& GetSectionList() const { return m_List; }
  // From the first section's header, also when the loops are invalid (0 for no section), so
  // that a broken PMT can still be told by its program.
  uint16_t GetProgramNumber() const { return m_List.GetTableIdExtension(); }
  uint8_t GetVersion() const { return m_List.GetVersion(); }
  // The null PID 0x1FFF when the program has no PCR, or the table is invalid.
  uint16_t GetPcrPid() const { return m_PcrPid; }

  unsigned int GetStreamCount() const { return static_cast<unsigned int>(m_Streams.size()); }
  // The null PID, stream_type 0, no descriptors past the last stream.
  uint16_t GetStreamPid(unsigned int i) const;
  uint8_t GetStreamType(unsigned int i) const;
  const StreamInfo_t& GetStreamInfo(unsigned int i) const;
  unsigned int GetStreamDescriptorCount(unsigned int i) const;
  unsigned int GetStreamDescriptorCount(unsigned int i, uint8_t tag) const;
  Descriptor GetStreamDescriptorByIndex(unsigned int i, unsigned int j) const;

  const DescriptorList& GetProgramDescriptors() const { return m_ProgramDescriptors; }
  unsigned int GetProgramDescriptorCount() const { return m_ProgramDescriptors.GetCount(); }
  unsigned int GetProgramDescriptorCount(uint8_t tag) const { return m_ProgramDescriptors.GetCount(tag); }

 private:
  SectionList m_List;
  bool m_Valid;
  uint16_t m_PcrPid;
  DescriptorList m_ProgramDescriptors;
  std::vector<StreamInfo_t> m_Streams;
};

}  // namespace Vireo
