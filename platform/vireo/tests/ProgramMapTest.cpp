// The program map of a container, and the decoding of table text into UTF-8.
#include <gtest/gtest.h>

#include "CSchedule.h"
#include "TsTestUtil.h"
#include "vireo/DvbString.h"
#include "vireo/TsContainer.h"

namespace {

using namespace VireoTest;
typedef std::vector<std::string> Lines;

// An empty vector may have a null data(); its size of 0 goes with it.
std::string Dvb(const Bytes& b) { return Vireo::DvbString::ToUtf8(b.data(), b.size()); }

TEST(DvbStringTest, CharacterTablesAndControlCodes) {
  // Each input starts with the bytes that select its character table, or directly with text for
  // the default one; the output is UTF-8.
  struct Case {
    Bytes in;
    std::string out;
  } cases[] = {
      {{'B', 'B', 'C', ' ', 'O', 'n', 'e'}, "BBC One"},
      {{}, ""},
      {{0xC2, 'e', 't', 0xC8, 'a'}, "\xC3\xA9t\xC3\xA4"},                       // ISO 6937 accents: "étä"
      {{0x15, 'C', 'a', 'f', 0xC3, 0xA9}, "Caf\xC3\xA9"},                       // UTF-8
      {{0x15, 'A', 0xFF, 'B', 0xC3}, "AB"},                                     // bad UTF-8 skipped
      {{0x01, 0xBF, 0xE0, 0xD2, 0xD2}, "\xD0\x9F\xD1\x80\xD0\xB2\xD0\xB2"},     // ISO 8859-5: "Првв"
      {{0x10, 0x00, 0x02, 'Z', 0xB9}, "Z\xC5\xA1"},                             // ISO 8859-2 by part number: "Zš"
      {{0x10, 0x00, 0x0C, 'A', 0xB9}, "A"},                                     // no part 12
      {{0x11, 0x03, 0xA9, 0x00, 'x'}, "\xCE\xA9x"},                             // UCS-2: "Ωx"
      {{0x11, 0xE0, 0x86, 0x00, 'y', 0xE0, 0x8A}, "y"},                         // its control codes
      {{0x13, 0xD6, 0xD0, 0xCE, 0xC4}, "\xE4\xB8\xAD\xE6\x96\x87"},             // GB2312: "中文"
      {{'A', 0x86, 'B', 0x87, 0x8A, 'C', 0x0A}, "ABC"},                         // emphasis, line break, LF
      {{0x0C, 'O', 'K', 0x9F}, "OK"},                                           // reserved table
      {{0x1F, 0x01, 'O', 'K'}, "OK"},                                           // encoding_type_id
  };
  // The message prints the input bytes, which tell the failing row.
  for (const Case& c : cases)
    EXPECT_EQ(Dvb(c.in), c.out) << testing::PrintToString(c.in);

  // At most 255 bytes, ending on a whole character.
  Bytes longName = {0x15};
  // 200 characters of two bytes make 400 bytes. 127 of them fill 254, and a 255th byte would be
  // half a character.
  for (int i = 0; i < 200; ++i)
    longName.insert(longName.end(), {0xC3, 0xA9});
  std::string out = Dvb(longName);
  EXPECT_EQ(out.size(), 254u);
  // The cast is needed where char is signed: 0xA9 would otherwise compare as a negative number.
  EXPECT_EQ(static_cast<uint8_t>(out.back()), 0xA9);

  // K, S and U+041F are kept. The carriage return is missing from the result, and so is everything
  // from the zero unit on, with the X behind it.
  const uint8_t utf16[] = {0x00, 'K', 0x00, 'S', 0x04, 0x1F, 0x00, 0x0D, 0x00, 0x00, 0x00, 'X'};
  EXPECT_EQ(Vireo::DvbString::Utf16BeToUtf8(utf16, sizeof utf16), "KS\xD0\x9F");
}

// Feeds one table after another on its own PID and checks that each adds its part to the programs:
// the PAT the PMT PIDs, the PMT the streams, the SDT the names and service type, the TVCT the
// short name.
TEST(ProgramMapTest, ProgramsFromPatPmtSdtAndTvctAfterTheirTableReports) {
  XP::CSchedule schedule;
  Vireo::TsContainer container(schedule, Vireo::TsContainer::PacketHook_t(), true, true, true);
  Recorder recorder;
  recorder.SubscribeAll(container);
  recorder.SubscribeMap(container);
  // Program number 0 stands for the network PID in a PAT, so three entries make a map of two
  // programs.
  Feed(container, Packets(0, {PatSection(1, 0, {{0, 0x10}, {1, 0x100}, {2, 0x200}})}));
  // Stream type 0x06 is private data, so the descriptor decides: 0x6A makes the second stream
  // AC-3, 0x59 the third DVB subtitles.
  Feed(container, Packets(0x100, {PmtSection(1, 0, 0x101,
                                             {{0x1B, 0x101, {}},
                                              {0x06, 0x102, {0x6A, 0x01, 0x00}},
                                              {0x06, 0x103, {0x59, 0x08, 'e', 'n', 'g', 0x10, 0, 1, 0, 1}}})}));
  // The leading 0x15 marks the name as UTF-8. Its CR and LF are dropped but the spaces on both
  // sides stay, hence the two spaces expected below.
  Bytes name = {0x15}, provider;
  Append(name, "Caf\xC3\xA9 \x0D\x0A One");
  Append(provider, "Kestrel");
  Feed(container, Packets(0x11, {SdtSection(1, 0, {{1, 0x19, provider, name}})}));
  Feed(container, Packets(0x1FFB, {TvctSection(1, 0, {{u"KS-2", 5, 2, 2}})}));
  // The number after MAP is the size of the map. A table's own report comes before the map it
  // changed; the last two maps follow the SDT and the TVCT, for which the recorder has no lines.
  EXPECT_EQ(recorder.Take(),
            (Lines{"PAT new v0", "MAP 2", "PMT new 1 v0", "MAP 2", "MAP 2", "MAP 2"}));
  Vireo::TsContainer::ProgramMap_t map = recorder.LastMap();
  ASSERT_EQ(map.size(), 2u);
  const Vireo::Program& one = map[1];
  EXPECT_EQ(one.programNumber, 1u);
  EXPECT_EQ(one.pmtPid, 0x100u);
  EXPECT_EQ(one.pcrPid, 0x101u);
  EXPECT_EQ(one.serviceType, 0x19u);
  EXPECT_EQ(one.serviceName, "Caf\xC3\xA9  One");
  EXPECT_EQ(one.providerName, "Kestrel");
  // The TVCT lists program 2 only, and the SDT program 1 only, so each program lacks the other's
  // name.
  EXPECT_EQ(one.shortName, "");
  ASSERT_EQ(one.streams.size(), 3u);
  EXPECT_EQ(one.streams[0].pid, 0x101u);
  EXPECT_EQ(one.streams[0].type, Vireo::Program::STREAM_TYPE_H264);
  EXPECT_EQ(one.streams[1].type, Vireo::Program::STREAM_TYPE_AC3);
  EXPECT_EQ(one.streams[2].type, Vireo::Program::STREAM_TYPE_DVB_SUBTITLES);
  const Vireo::Program& two = map[2];
  EXPECT_TRUE(two.streams.empty());  // no PMT yet
  EXPECT_EQ(two.shortName, "KS-2");
  EXPECT_EQ(two.serviceName, "");

  // Repetitions change nothing; a program leaving the PAT leaves the map.
  Feed(container, Packets(0x11, {SdtSection(1, 0, {{1, 0x19, provider, name}})}, 1));
  // Take also empties the recorder, so this covers just the repeated SDT: neither a report nor a
  // new map.
  EXPECT_TRUE(recorder.Take().empty());
  Feed(container, Packets(0, {PatSection(1, 1, {{2, 0x200}})}, 1));
  // The PMT of the program that left is cleared first, with the version it had; then come the new
  // PAT and the smaller map. Program 2 stays.
  EXPECT_EQ(recorder.Take(), (Lines{"PMT cleared 1 v0", "PAT new v1", "MAP 1"}));
  EXPECT_EQ(recorder.LastMap().count(2), 1u);
}

}  // namespace
