/*
 * Builds long-form sections, the inverse of what the table readers take apart. WriteTable spreads
 * a table's items over as few groups as their order allows, repeats the fixed part in each, and
 * has WriteSection add header and CRC. Whatever does not fit gives an empty result instead of a
 * truncated one.
 */
#include "vireo/SectionWriter.h"

#include <cstring>

#include "vireo/Crc32.h"

namespace Vireo {

XP::CSlice<unsigned char> SectionWriter::WriteSection(const SectionHeader_t& header, uint8_t sectionNumber,
                                                      uint8_t lastSectionNumber, const uint8_t* body,
                                                      unsigned int bodySize, unsigned int maxSectionLength) {
  // The length counts what follows its own field: 5 header bytes, the body and the CRC. A 10-byte
  // body gives 5 + 10 + 4 = 19, and the section is 3 + 19 = 22 bytes.
  const unsigned int sectionLength = 5 + bodySize + Section::CRC_SIZE;
  if (sectionLength > maxSectionLength || sectionLength > Section::MAX_PRIVATE_SECTION_LENGTH)
    return XP::CSlice<unsigned char>();
  XP::CSlice<unsigned char> s(Section::SHORT_HEADER_SIZE + sectionLength);
  uint8_t* p = s.GetBegin();
  p[0] = header.tableId;
  // Syntax indicator, the private bit, two reserved bits, then the 12-bit length.
  p[1] = static_cast<uint8_t>(0xB0 | (header.privateIndicator ? 0x40 : 0) | (sectionLength >> 8));
  p[2] = static_cast<uint8_t>(sectionLength);
  p[3] = static_cast<uint8_t>(header.tableIdExtension >> 8);
  p[4] = static_cast<uint8_t>(header.tableIdExtension);
  // Reserved bits set, version in bits 1 to 5, current/next in bit 0: version 3 and current gives
  // 0xC7.
  p[5] = static_cast<uint8_t>(0xC0 | ((header.version & 0x1F) << 1) | (header.currentNext ? 1 : 0));
  p[6] = sectionNumber;
  p[7] = lastSectionNumber;
  // An empty body may come with a null pointer, which memcpy must not get.
  if (bodySize)
    std::memcpy(p + Section::LONG_HEADER_SIZE, body, bodySize);
  const unsigned int crcAt = Section::LONG_HEADER_SIZE + bodySize;
  uint32_t crc = Crc32(p, crcAt);
  p[crcAt] = static_cast<uint8_t>(crc >> 24);
  p[crcAt + 1] = static_cast<uint8_t>(crc >> 16);
  p[crcAt + 2] = static_cast<uint8_t>(crc >> 8);
  p[crcAt + 3] = static_cast<uint8_t>(crc);
  return s;
}

std::vector<XP::CSlice<unsigned char>> SectionWriter::WriteTable(const SectionHeader_t& header, const Bytes_t& fixed,
                                                                 const std::vector<Bytes_t>& items,
                                                                 unsigned int maxSectionLength) {
  std::vector<XP::CSlice<unsigned char>> sections;
  if (maxSectionLength > Section::MAX_PRIVATE_SECTION_LENGTH)
    maxSectionLength = Section::MAX_PRIVATE_SECTION_LENGTH;
  const unsigned int overhead = 5 + Section::CRC_SIZE;
  if (maxSectionLength < overhead + fixed.size())
    return sections;
  const unsigned int room = maxSectionLength - overhead;

  // Which items go into which section.
  std::vector<std::vector<const Bytes_t*>> groups(1);
  // One group exists from the start, so a table without items still yields one section.
  unsigned int used = fixed.size();
  for (const Bytes_t& item : items) {
    // Too big even for a section of its own; items are not split, so the whole table fails.
    if (fixed.size() + item.size() > room)
      return sections;
    // With room 20, fixed 4 and items of 10, 5 and 8, used goes 4, 14, 19; 19 + 8 exceeds 20, so
    // the third item opens a second group.
    if (used + item.size() > room) {
      groups.emplace_back();
      used = fixed.size();
    }
    groups.back().push_back(&item);
    used += item.size();
  }
  // Section numbers have 8 bits: 0 to 255.
  if (groups.size() > 256)
    return sections;

  Bytes_t body;
  for (size_t n = 0; n < groups.size(); ++n) {
    body.assign(fixed.begin(), fixed.end());
    for (const Bytes_t* item : groups[n])
      body.insert(body.end(), item->begin(), item->end());
    sections.push_back(WriteSection(header, static_cast<uint8_t>(n), static_cast<uint8_t>(groups.size() - 1),
                                    body.data(), body.size(), maxSectionLength));
  }
  return sections;
}

}  // namespace Vireo
