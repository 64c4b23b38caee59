// CRC-32/MPEG-2, section writing and cutting sections into packets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vireo/Crc32.h"
#include "vireo/Section.h"
#include "vireo/SectionPacketizer.h"
#include "vireo/SectionWriter.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(const XP::CSlice<unsigned char>& s) { return Bytes(s.GetBegin(), s.GetBegin() + s.GetSize()); }

TEST(Crc32Test, CheckValueAndSectionProperty) {
  const char* check = "123456789";
  EXPECT_EQ(Vireo::Crc32(reinterpret_cast<const uint8_t*>(check), 9), 0x0376E6E7u);
  EXPECT_EQ(Vireo::Crc32(nullptr, 0), 0xFFFFFFFFu);
  // Continuing from a previous result equals one pass over both parts.
  const uint8_t* p = reinterpret_cast<const uint8_t*>(check);
  EXPECT_EQ(Vireo::Crc32(p + 4, 5, Vireo::Crc32(p, 4)), 0x0376E6E7u);
  // A section followed by its CRC sums to zero.
  Bytes pat = {0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2};
  EXPECT_EQ(Vireo::Crc32(pat.data(), pat.size()), 0u);
}

// Eight bytes a step with a byte-wise tail: every length and start alignment around the
// step's edges gives the bit-by-bit value.
TEST(Crc32Test, EveryLengthAndAlignmentMatchesTheBitLoop) {
  Bytes data(64);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
  for (size_t start = 0; start < 8; ++start)
    for (size_t length = 0; start + length <= data.size(); ++length) {
      uint32_t want = 0xFFFFFFFFu;
      for (size_t i = start; i < start + length; ++i) {
        want ^= static_cast<uint32_t>(data[i]) << 24;
        for (int bit = 0; bit < 8; ++bit) want = (want & 0x80000000u) ? (want << 1) ^ 0x04C11DB7u : want << 1;
      }
      ASSERT_EQ(Vireo::Crc32(data.data() + start, length), want) << start << "+" << length;
    }
}

TEST(SectionWriterTest, SectionsMatchGoldenBytes) {
  // A one-program PAT and a one-service SDT as a common multiplexer writes them.
  Vireo::SectionHeader_t patHeader;
  patHeader.tableIdExtension = 1;
  const Bytes patBody = {0x00, 0x01, 0xF0, 0x00};
  EXPECT_EQ(ToBytes(Vireo::SectionWriter::WriteSection(patHeader, 0, 0, patBody.data(), patBody.size())),
            (Bytes{0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC1, 0x00, 0x00, 0x00, 0x01, 0xF0, 0x00, 0x2A, 0xB1, 0x04, 0xB2}));

  Vireo::SectionHeader_t sdtHeader;
  sdtHeader.tableId = 0x42;
  sdtHeader.tableIdExtension = 1;
  sdtHeader.privateIndicator = true;
  Bytes sdtService = {0x00, 0x01, 0xFC, 0x80, 0x14, 0x48, 0x12, 0x01, 0x06};
  for (char c : std::string("FFmpeg"))
    sdtService.push_back(c);
  sdtService.push_back(9);
  for (char c : std::string("Service01"))
    sdtService.push_back(c);
  std::vector<XP::CSlice<unsigned char>> sdt =
      Vireo::SectionWriter::WriteTable(sdtHeader, {0xFF, 0x01, 0xFF}, {sdtService}, 1021);
  ASSERT_EQ(sdt.size(), 1u);
  Bytes expected = {0x42, 0xF0, 0x25, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xFF, 0x01, 0xFF};
  expected.insert(expected.end(), sdtService.begin(), sdtService.end());
  expected.insert(expected.end(), {0x77, 0x7C, 0x43, 0xCA});
  EXPECT_EQ(ToBytes(sdt[0]), expected);
}

TEST(SectionWriterTest, TablesSplitBetweenWholeItems) {
  Vireo::SectionHeader_t h;
  h.tableId = 0x02;
  h.tableIdExtension = 7;
  h.version = 31;
  // Room for 40 body bytes per section: the 10-byte fixed part and three 10-byte items.
  const unsigned int maxLength = 5 + 40 + 4;
  std::vector<Bytes> items;
  for (uint8_t i = 0; i < 7; ++i)
    items.push_back(Bytes(10, i));
  std::vector<XP::CSlice<unsigned char>> sections = Vireo::SectionWriter::WriteTable(h, Bytes(10, 0xEE), items, maxLength);
  ASSERT_EQ(sections.size(), 3u);
  const unsigned int counts[] = {3, 3, 1};
  uint8_t item = 0;
  for (unsigned int n = 0; n < 3; ++n) {
    Vireo::Section s(sections[n]);
    EXPECT_EQ(s.GetTableId(), 0x02);
    EXPECT_EQ(s.GetTableIdExtension(), 7);
    EXPECT_EQ(s.GetVersion(), 31);
    EXPECT_TRUE(s.GetCurrentNextIndicator());
    EXPECT_EQ(s.GetSectionNumber(), n);
    EXPECT_EQ(s.GetLastSectionNumber(), 2);
    EXPECT_EQ(s.GetSectionLength() + 3, s.GetSize());
    EXPECT_EQ(Vireo::Crc32(s.GetBytes().GetBegin(), s.GetSize()), 0u);
    ASSERT_EQ(s.GetBodySize(), 10 + 10 * counts[n]);
    EXPECT_EQ(Bytes(s.GetBody(), s.GetBody() + 10), Bytes(10, 0xEE));
    for (unsigned int k = 0; k < counts[n]; ++k, ++item)
      EXPECT_EQ(Bytes(s.GetBody() + 10 + 10 * k, s.GetBody() + 20 + 10 * k), Bytes(10, item));
  }

  EXPECT_EQ(Vireo::SectionWriter::WriteTable(h, {}, {}).size(), 1u);
  // An item that cannot fit any section, and a table needing 257 sections, are refused.
  EXPECT_TRUE(Vireo::SectionWriter::WriteTable(h, Bytes(10), {Bytes(31)}, maxLength).empty());
  EXPECT_TRUE(Vireo::SectionWriter::WriteTable(h, {}, std::vector<Bytes>(257, Bytes(40)), maxLength).empty());
  EXPECT_EQ(Vireo::SectionWriter::WriteTable(h, {}, std::vector<Bytes>(256, Bytes(40)), maxLength).size(), 256u);
  EXPECT_EQ(Vireo::SectionWriter::WriteSection(h, 0, 0, Bytes(1013).data(), 1013).GetSize(), 0u);
  EXPECT_EQ(Vireo::SectionWriter::WriteSection(h, 0, 0, Bytes(1012).data(), 1012).GetSize(), 1024u);
}

TEST(SectionPacketizerTest, SectionsRunBackToBackWithPointerFieldsAndStuffing) {
  // A 400-byte section spans three packets; a 20-byte one follows in the third packet.
  XP::CSlice<unsigned char> big(400), small(20);
  for (unsigned int i = 0; i < 400; ++i)
    big[i] = static_cast<uint8_t>(i);
  std::memset(small.GetBegin(), 0x5A, 20);
  Vireo::SectionPacketizer packetizer(0x1234, 14);
  std::vector<Vireo::TsPacket> packets = packetizer.Packetize({big, small});
  ASSERT_EQ(packets.size(), 3u);
  const uint8_t ccs[] = {14, 15, 0};
  const bool pusi[] = {true, false, true};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].GetPid(), 0x1234);
    EXPECT_EQ(packets[i].GetContinuityCounter(), ccs[i]);
    EXPECT_EQ(packets[i].GetPayloadUnitStartIndicator(), pusi[i]);
    EXPECT_EQ(packets[i].GetAdaptationFieldControl(), 1);
  }
  const uint8_t* p0 = packets[0].GetBytes() + 4;
  EXPECT_EQ(p0[0], 0);  // pointer field
  EXPECT_EQ(Bytes(p0 + 1, p0 + 184), Bytes(big.GetBegin(), big.GetBegin() + 183));
  const uint8_t* p1 = packets[1].GetBytes() + 4;
  EXPECT_EQ(Bytes(p1, p1 + 184), Bytes(big.GetBegin() + 183, big.GetBegin() + 367));
  const uint8_t* p2 = packets[2].GetBytes() + 4;
  EXPECT_EQ(p2[0], 33);  // the 33 bytes left of the big section come first
  EXPECT_EQ(Bytes(p2 + 1, p2 + 34), Bytes(big.GetBegin() + 367, big.GetEnd()));
  EXPECT_EQ(Bytes(p2 + 34, p2 + 54), Bytes(20, 0x5A));
  EXPECT_EQ(Bytes(p2 + 54, p2 + 184), Bytes(130, 0xFF));
  EXPECT_EQ(packetizer.GetContinuityCounter(), 1);

  // A section that would begin on a packet's last byte begins the next packet instead.
  XP::CSlice<unsigned char> first(183 + 183), second(10);
  std::memset(first.GetBegin(), 1, first.GetSize());
  std::memset(second.GetBegin(), 2, second.GetSize());
  packets = Vireo::SectionPacketizer(0x100).Packetize({first, second});
  ASSERT_EQ(packets.size(), 3u);
  const uint8_t* q1 = packets[1].GetBytes() + 4;
  EXPECT_FALSE(packets[1].GetPayloadUnitStartIndicator());
  EXPECT_EQ(Bytes(q1, q1 + 183), Bytes(183, 1));
  EXPECT_EQ(q1[183], 0xFF);
  EXPECT_TRUE(packets[2].GetPayloadUnitStartIndicator());
  EXPECT_EQ(packets[2].GetBytes()[4], 0);
  EXPECT_EQ(packets[2].GetBytes()[5], 2);

  EXPECT_TRUE(Vireo::SectionPacketizer(0x100).Packetize({}).empty());
}

}  // namespace
