/*
 * Parses a one-section PMT into its PCR PID, program descriptors and streams. Each length is
 * checked against the body before use, and results reach the members only after the last check.
 * The getters go through GetStreamInfo, which handles a bad index for all of them.
 */
#include "vireo/Pmt.h"

#include "ByteReader.h"
#include "TableCheck.h"

namespace Vireo {

namespace {
// Returned by reference for an index out of range, so it has to outlive the call.
const Pmt::StreamInfo_t NO_STREAM;
}

Pmt::Pmt(const SectionList& list) : m_List(list), m_Valid(false), m_PcrPid(TsPacket::NULL_PID) {
  // A PMT is one section.
  if (!IsWellFormedTable(list, TABLE_ID) || list.GetCount() != 1)
    return;
  const Section& s = list.GetSection(0);
  const unsigned int size = s.GetBodySize();
  const uint8_t* body = s.GetBody();
  if (size < 4)
    return;
  // Offsets below count from the body, but slices count from the section start, so this is added
  // to each.
  const unsigned int bodyAt = Section::LONG_HEADER_SIZE;
  const unsigned int infoLength = Bytes::Get12(body + 2);
  if (4 + infoLength > size)
    return;
  std::vector<StreamInfo_t> streams;
  unsigned int at = 4 + infoLength;
  while (at < size) {
    if (at + 5 > size)
      return;
    StreamInfo_t stream;
    stream.streamType = body[at];
    stream.pid = Bytes::Get13(body + at + 1);
    const unsigned int esLength = Bytes::Get12(body + at + 3);
    // With size 20 and at 10, an esLength of 5 just fits and 6 does not.
    if (at + 5 + esLength > size)
      return;
    if (esLength)
      stream.descriptors = DescriptorList(s.GetBytes().Subslice(bodyAt + at + 5, esLength));
    streams.push_back(stream);
    at += 5 + esLength;
  }
  // From here nothing can fail; an earlier return leaves the PCR PID at the null PID and the
  // stream list empty.
  m_PcrPid = Bytes::Get13(body);
  if (infoLength)
    m_ProgramDescriptors = DescriptorList(s.GetBytes().Subslice(bodyAt + 4, infoLength));
  m_Streams.swap(streams);
  m_Valid = true;
}

uint16_t Pmt::GetStreamPid(unsigned int i) const { return GetStreamInfo(i).pid; }

uint8_t Pmt::GetStreamType(unsigned int i) const { return GetStreamInfo(i).streamType; }

const Pmt::StreamInfo_t& Pmt::GetStreamInfo(unsigned int i) const {
  return i < m_Streams.size() ? m_Streams[i] : NO_STREAM;
}

unsigned int Pmt::GetStreamDescriptorCount(unsigned int i) const { return GetStreamInfo(i).descriptors.GetCount(); }

unsigned int Pmt::GetStreamDescriptorCount(unsigned int i, uint8_t tag) const {
  return GetStreamInfo(i).descriptors.GetCount(tag);
}

Descriptor Pmt::GetStreamDescriptorByIndex(unsigned int i, unsigned int j) const {
  return GetStreamInfo(i).descriptors.GetDescriptor(j);
}

}  // namespace Vireo
