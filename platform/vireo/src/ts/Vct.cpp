/*
 * Checks a virtual channel table once, in the constructor, and notes the section and offset at
 * which each channel starts. The getters decode their fields from the section bytes on demand and
 * rely on those checks for their bounds. A table that fails a check has no channels, so the
 * getters then return 0, an empty string or -1.
 */
#include "vireo/Vct.h"

#include "ByteReader.h"
#include "TableCheck.h"
#include "vireo/DvbString.h"

namespace Vireo {

namespace {
// short_name (14), channel numbers (3), modulation (1), carrier (4), TSID (2), program (2),
// flags and service type (2), source id (2), descriptors length (2).
const unsigned int CHANNEL_SIZE = 32;
}  // namespace

Vct::Vct(const SectionList& list) : m_List(list), m_Valid(false) {
  if (!IsWellFormedTable(list, TABLE_ID_TERRESTRIAL))
    return;
  // Filled apart from m_Channels, so that a fault in a late section leaves no channels of the
  // earlier ones.
  std::vector<Channel_t> channels;
  for (unsigned int n = 0; n < list.GetCount(); ++n) {
    const Section& s = list.GetSection(n);
    const uint8_t* body = s.GetBody();
    const unsigned int size = s.GetBodySize();
    // protocol_version, num_channels_in_section, channels, additional descriptors.
    if (size < 4)
      return;
    unsigned int at = 2;
    for (unsigned int c = 0; c < body[1]; ++c) {
      if (at + CHANNEL_SIZE > size)
        return;
      // The fixed part must be known to fit before its length field is read. With at 2 and a
      // length of 6 the channel ends at 40.
      const unsigned int descriptorsLength = Bytes::Get10(body + at + 30);
      if (at + CHANNEL_SIZE + descriptorsLength > size)
        return;
      channels.push_back({n, at});
      at += CHANNEL_SIZE + descriptorsLength;
    }
    // The first test guards the read in the second.
    if (at + 2 > size || at + 2 + Bytes::Get10(body + at) > size)
      return;
  }
  m_Channels.swap(channels);
  m_Valid = true;
}

const uint8_t* Vct::Channel(unsigned int i) const {
  if (i >= m_Channels.size())
    return nullptr;
  return m_List.GetSection(m_Channels[i].section).GetBody() + m_Channels[i].offset;
}

// The first channel with the number wins when several carry it.
int Vct::GetIndexFromProgramNumber(uint16_t programNumber) const {
  for (unsigned int i = 0; i < m_Channels.size(); ++i)
    if (GetProgramNumber(i) == programNumber)
      return static_cast<int>(i);
  return -1;
}

std::string Vct::GetShortName(unsigned int i) const {
  const uint8_t* c = Channel(i);
  return c ? DvbString::Utf16BeToUtf8(c, 14) : std::string();
}

uint16_t Vct::GetMajorChannelNumber(unsigned int i) const {
  const uint8_t* c = Channel(i);
  // Four bits above six: 0xF1, 0x14 give 64 + 5 = 69.
  return c ? static_cast<uint16_t>(((c[14] & 0x0F) << 6) | (c[15] >> 2)) : 0;
}

uint16_t Vct::GetMinorChannelNumber(unsigned int i) const {
  const uint8_t* c = Channel(i);
  return c ? Bytes::Get10(c + 15) : 0;
}

uint16_t Vct::GetProgramNumber(unsigned int i) const {
  const uint8_t* c = Channel(i);
  return c ? Bytes::Get16(c + 24) : 0;
}

}  // namespace Vireo
