/*
 * Rebuilds sections from the payloads of one PID and hands complete ones to the sink. Put finds
 * the section starts, Append gathers bytes until the stated length is reached, and Complete checks
 * the CRC and delivers. While m_Total is zero, the short header is still being collected.
 */
#include "SectionAssembler.h"

#include <algorithm>
#include <cstring>

#include "vireo/Crc32.h"
#include "vireo/Demultiplexer.h"
#include "vireo/Section.h"

namespace Vireo {

namespace {
const uint8_t STUFFING = 0xFF;
}

// The buffer keeps its bytes, which Complete relies on.
void SectionAssembler::Drop() {
  m_InProgress = false;
  m_Have = 0;
  m_Total = 0;
}

void SectionAssembler::Put(const uint8_t* payload, unsigned int size, bool unitStart) {
  if (!size)
    return;
  bool broken = false;
  if (!unitStart) {
    // Bytes after a section that ends here are stuffing: sections only start where a
    // pointer field says.
    if (m_InProgress)
      Append(payload, size, broken);
    return;
  }
  const unsigned int pointer = payload[0];
  if (1 + pointer > size) {
    m_Demux.Count(Demultiplexer::COUNT_POINTER_ERRORS);
    Drop();
    return;
  }
  if (m_InProgress) {
    // The pointer field counts the bytes that belong to the previous section; if they do not
    // finish it, it is cut.
    Append(payload + 1, pointer, broken);
    if (m_InProgress) {
      m_Demux.Count(Demultiplexer::COUNT_CUT_SECTIONS);
      Drop();
    }
  }
  broken = false;
  // Short sections may follow each other in one payload until stuffing appears where a table id
  // would be.
  for (unsigned int at = 1 + pointer; at < size && payload[at] != STUFFING;) {
    m_InProgress = true;
    m_Have = 0;
    m_Total = 0;
    at += Append(payload + at, size - at, broken);
    // Either the payload is used up, or a bad length hides where the next section starts.
    if (m_InProgress || broken)
      break;
  }
}

unsigned int SectionAssembler::Append(const uint8_t* data, unsigned int size, bool& broken) {
  unsigned int taken = 0;
  if (m_Total == 0) {
    // A header may be split: with 2 bytes held, one more is copied before the length is read.
    unsigned int n = std::min(Section::SHORT_HEADER_SIZE - m_Have, size);
    if (m_Buffer.size() < Section::SHORT_HEADER_SIZE)
      m_Buffer.resize(Section::SHORT_HEADER_SIZE);
    std::memcpy(m_Buffer.data() + m_Have, data, n);
    m_Have += n;
    taken = n;
    if (m_Have < Section::SHORT_HEADER_SIZE)
      return taken;
    // The length has 12 bits: 0xB1 0x0D gives 269.
    const unsigned int length = ((m_Buffer[1] & 0x0F) << 8) | m_Buffer[2];
    const bool syntax = m_Buffer[1] & 0x80;
    // PAT, CAT, PMT and TSDT sections are bounded tighter than the others.
    const unsigned int limit =
        m_Buffer[0] <= 0x03 ? Section::MAX_PSI_SECTION_LENGTH : Section::MAX_PRIVATE_SECTION_LENGTH;
    if (length > limit || (syntax && length < Section::LONG_HEADER_SIZE - Section::SHORT_HEADER_SIZE + Section::CRC_SIZE)) {
      m_Demux.Count(length > limit ? Demultiplexer::COUNT_SECTIONS_TOO_LONG : Demultiplexer::COUNT_MALFORMED_SECTIONS);
      Drop();
      broken = true;
      return taken;
    }
    m_Total = Section::SHORT_HEADER_SIZE + length;
    if (m_Buffer.size() < m_Total)
      m_Buffer.resize(m_Total);
  }
  unsigned int n = std::min(m_Total - m_Have, size - taken);
  std::memcpy(m_Buffer.data() + m_Have, data + taken, n);
  m_Have += n;
  taken += n;
  if (m_Have == m_Total)
    Complete();
  return taken;
}

void SectionAssembler::Complete() {
  const unsigned int total = m_Total;
  Drop();
  // Run over a section with its CRC included, the result is zero when intact.
  if ((m_Buffer[1] & 0x80) && Crc32(m_Buffer.data(), total) != 0) {
    m_Demux.Count(Demultiplexer::COUNT_CRC_ERRORS);
    return;
  }
  m_Demux.Count(Demultiplexer::COUNT_SECTIONS);
  // The next section overwrites this buffer, so the sink must copy what it keeps.
  m_Sink.OnSection(m_Pid, m_Buffer.data(), total);
}

}  // namespace Vireo
