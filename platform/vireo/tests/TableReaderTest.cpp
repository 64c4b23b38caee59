// The table and descriptor readers over hand-built sections: fields, stream kinds, and
// broken loops or descriptors that must not be read past.
#include <gtest/gtest.h>

#include "TsTestUtil.h"
#include "vireo/Cat.h"
#include "vireo/DescriptorList.h"
#include "vireo/DvbSubtitlesDescriptor.h"
#include "vireo/Mgt.h"
#include "vireo/Pat.h"
#include "vireo/Pmt.h"
#include "vireo/PmtInterpreter.h"
#include "vireo/Sdt.h"
#include "vireo/SectionWriter.h"
#include "vireo/TeletextDescriptor.h"
#include "vireo/Vct.h"

namespace {

using namespace VireoTest;
using PI = Vireo::PmtInterpreter;

// Passes the sections on as given, so a test can also build lists with gaps, mixed versions or
// foreign tables.
Vireo::SectionList List(const std::vector<Slice>& sections) { return Vireo::SectionList(sections); }

// A section of the table id with a raw body (CRC made good).
Slice Raw(uint8_t tableId, const Bytes& body, uint16_t extension = 1) {
  // The header and CRC are valid whatever the body holds, so when a reader refuses such a section
  // the cause lies in the body. The limit of 4093 is the longer one for tables that are not held
  // to 1021.
  Vireo::SectionHeader_t h;
  h.tableId = tableId;
  h.tableIdExtension = extension;
  return Vireo::SectionWriter::WriteSection(h, 0, 0, body.data(), body.size(), 4093);
}

TEST(TableReaderTest, PatOverSectionsAndItsLookups) {
  // Section 0 holds two entries and section 1 one, so program 9 gets index 2: indexes run on
  // across sections.
  Vireo::Pat pat(List({PatSection(7, 3, {{0, 0x10}, {5, 0x100}}, 0, 1), PatSection(7, 3, {{9, 0x1FF0}}, 1, 1)}));
  ASSERT_TRUE(pat.GetValid());
  EXPECT_EQ(pat.GetStreamId(), 7);
  EXPECT_EQ(pat.GetVersion(), 3);
  ASSERT_EQ(pat.GetProgramCount(), 3u);
  EXPECT_EQ(pat.GetProgramNumberFromIndex(0), 0);  // the network PID entry is listed too
  EXPECT_EQ(pat.GetIndexFromProgramNumber(9), 2);
  EXPECT_EQ(pat.GetPidFromProgramNumber(9), 0x1FF0);
  EXPECT_EQ(pat.GetIndexFromProgramNumber(4), -1);
  // 0x1FFF, the null packet PID, is the answer for an unknown program and for an index past the
  // end, so callers must compare against it before using the PID.
  EXPECT_EQ(pat.GetPidFromProgramNumber(4), 0x1FFF);
  EXPECT_EQ(pat.GetPidFromIndex(3), 0x1FFF);

  // Broken lists read as invalid, with nothing in them.
  std::vector<Vireo::SectionList> broken = {
      Vireo::SectionList(),
      List({Raw(0x00, {0x00, 0x01, 0xE1})}),                                    // loop not whole entries
      List({PatSection(7, 3, {{5, 0x100}}, 1, 1)}),                              // section 0 missing
      List({PatSection(7, 3, {{5, 0x100}}, 0, 1), PatSection(7, 4, {}, 1, 1)}), // versions differ
      List({PmtSection(1, 0, 0x100, {})}),                                       // another table
      List({ToSlice(Bytes{0x00, 0xB0, 0x20, 0, 1, 0xC1, 0, 0})}),                // shorter than its length
  };
  // Each list has a single defect. The first raw body has 3 bytes where an entry takes 4, and the
  // last section announces 0x20, or 32, bytes after its length field but ends after 5.
  for (const Vireo::SectionList& l : broken) {
    Vireo::Pat p(l);
    EXPECT_FALSE(p.GetValid());
    EXPECT_EQ(p.GetProgramCount(), 0u);
  }
}

TEST(TableReaderTest, PmtStreamsDescriptorsAndKinds) {
  // This descriptor is placed in the program loop and in stream 0's loop, to show that the two are
  // counted apart.
  const Bytes ca = {0x09, 0x04, 0x01, 0x00, 0xE1, 0x00};
  const Bytes teletext = {0x56, 0x0A, 'e', 'n', 'g', 0x09, 0x88, 'd', 'e', 'u', 0x10, 0x77};
  const Bytes subtitles = {0x59, 0x08, 'f', 'r', 'a', 0x10, 0x00, 0x02, 0x00, 0x03};
  // The order matters to the checks below: streams 0 to 4 are video, 5 to 14 audio, and the rest
  // neither.
  Slice section = PmtSection(
      42, 9, 0x101,
      {{0x02, 0x101, ca}, {0x80, 0x102, {}}, {0x42, 0x103, {}}, {0x1B, 0x104, {}}, {0x24, 0x105, {}},
       {0x03, 0x106, {}}, {0x04, 0x107, {}}, {0x0F, 0x108, {}}, {0x11, 0x109, {}}, {0x81, 0x10A, {}},
       {0x06, 0x10B, {0x0A, 0x04, 'e', 'n', 'g', 0x00, 0x6A, 0x01, 0x00}}, {0x87, 0x10C, {}},
       {0x06, 0x10D, {0x7A, 0x00}}, {0x06, 0x10E, {0x05, 0x04, 'A', 'C', '-', '3'}},
       {0x06, 0x10F, {0x05, 0x04, 'E', 'A', 'C', '3'}}, {0x06, 0x110, teletext}, {0x06, 0x111, subtitles},
       {0x86, 0x112, {}}, {0x06, 0x113, {}}, {0x05, 0x114, {}}},
      ca);
  Vireo::Pmt pmt(List({section}));
  ASSERT_TRUE(pmt.GetValid());
  EXPECT_EQ(pmt.GetProgramNumber(), 42);
  EXPECT_EQ(pmt.GetVersion(), 9);
  EXPECT_EQ(pmt.GetPcrPid(), 0x101);
  EXPECT_EQ(pmt.GetProgramDescriptorCount(0x09), 1u);
  EXPECT_EQ(pmt.GetProgramDescriptorCount(0x0A), 0u);
  ASSERT_EQ(pmt.GetStreamCount(), 20u);
  EXPECT_EQ(pmt.GetStreamDescriptorCount(0, 0x09), 1u);
  // Stream 1 has no descriptors of its own, and the one in the program loop must not be credited
  // to it.
  EXPECT_EQ(pmt.GetStreamDescriptorCount(1, 0x09), 0u);
  // Without a tag all descriptors are counted: the language one and the 0x6A after it.
  EXPECT_EQ(pmt.GetStreamDescriptorCount(10), 2u);
  EXPECT_EQ(pmt.GetStreamDescriptorByIndex(10, 1).GetTag(), 0x6A);
  EXPECT_EQ(pmt.GetStreamDescriptorByIndex(10, 2).GetTag(), 0);  // past the loop
  EXPECT_EQ(pmt.GetStreamPid(19), 0x114);
  EXPECT_EQ(pmt.GetStreamPid(20), 0x1FFF);

  // Expected kinds in stream order. For 0x06 the descriptors decide: stream 10 is AC-3 through the
  // 0x6A behind its language descriptor, and stream 18, which has none, stays private data. Type
  // 0x05 has no kind and comes out as unknown.
  const PI::Stream_e kinds[] = {
      PI::STREAM_MPEG2_VIDEO, PI::STREAM_MPEG2_VIDEO, PI::STREAM_AVS, PI::STREAM_H264, PI::STREAM_HEVC,
      PI::STREAM_MPEG1_AUDIO, PI::STREAM_MPEG2_AUDIO, PI::STREAM_AAC, PI::STREAM_AAC_LATM, PI::STREAM_AC3,
      PI::STREAM_AC3, PI::STREAM_EAC3, PI::STREAM_EAC3, PI::STREAM_AC3, PI::STREAM_EAC3,
      PI::STREAM_TELETEXT, PI::STREAM_DVB_SUBTITLES, PI::STREAM_SCTE35, PI::STREAM_PRIVATE_DATA, PI::STREAM_UNKNOWN};
  PI interpreter(pmt);
  EXPECT_EQ(interpreter.GetProgramNumber(), 42);
  ASSERT_EQ(interpreter.GetStreamCount(), 20u);
  for (unsigned int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(interpreter.GetStreamType(i), kinds[i]);
    EXPECT_EQ(interpreter.IsVideoType(i), i <= 4);
    EXPECT_EQ(interpreter.IsAudioType(i), i >= 5 && i <= 14);
  }
  // An index past the last stream gives the same answer as an unrecognised type, so the stream
  // count has to tell them apart.
  EXPECT_EQ(interpreter.GetStreamType(20), PI::STREAM_UNKNOWN);

  // The ten data bytes are two 5-byte entries. The byte after the language holds the type in its
  // upper five bits and the magazine in the lower three: 0x09 gives type 1, magazine 1, and 0x10
  // gives type 2, magazine 0, which is read as 8.
  Vireo::TeletextDescriptor ttx(pmt.GetStreamDescriptorByIndex(15, 0));
  ASSERT_TRUE(ttx.Parse());
  ASSERT_EQ(ttx.GetPagesCount(), 2u);
  EXPECT_EQ(ttx.GetLanguageCodeString(0), "eng");
  EXPECT_EQ(ttx.GetTeletextType(0), 1);
  EXPECT_EQ(ttx.GetMagazineNumber(0), 1);
  EXPECT_EQ(ttx.GetPageNumber(0), 0x88);
  EXPECT_EQ(ttx.GetLanguageCodeString(1), "deu");
  EXPECT_EQ(ttx.GetTeletextType(1), 2);
  EXPECT_EQ(ttx.GetMagazineNumber(1), 8);  // field 0
  EXPECT_EQ(ttx.GetPageNumber(1), 0x77);
  // Past the last page the language is an empty string.
  EXPECT_EQ(ttx.GetLanguageCodeString(2), "");

  Vireo::DvbSubtitlesDescriptor sub(pmt.GetStreamDescriptorByIndex(16, 0));
  ASSERT_TRUE(sub.Parse());
  EXPECT_EQ(sub.GetCount(), 1u);
  EXPECT_EQ(sub.GetLanguageCodeString(), "fra");
  EXPECT_EQ(sub.GetSubtitlingType(), 0x10);
  // Page ids are 16 bits, high byte first, so 0x00 0x02 reads as 2.
  EXPECT_EQ(sub.GetCompositionPageId(), 2);
  EXPECT_EQ(sub.GetAncillaryPageId(), 3);
}

TEST(TableReaderTest, BrokenLoopsAndDescriptors) {
  // Loops running past their section make the PMT invalid.
  const Bytes bodies[] = {
      {0xE1, 0x00, 0xF0, 0x05, 0x09, 0x00},                    // program info past the section
      {0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1, 0x00},              // stream entry cut short
      {0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x04, 0x0A, 0x02},  // ES info past the section
      {0xE1},                                                  // no room for the PCR and info length
  };
  // The announced sizes outrun the bytes. The first body claims 5 bytes of program info with 2
  // left, the second has 3 of the 5 bytes of a stream entry, the third claims 4 bytes of ES info
  // with 2 left, and the fourth has 1 of the 4 fixed bytes.
  for (const Bytes& body : bodies) {
    Vireo::Pmt pmt(List({Raw(0x02, body)}));
    EXPECT_FALSE(pmt.GetValid());
    EXPECT_EQ(pmt.GetStreamCount(), 0u);
    // The program number comes from the table id extension, which Raw sets to 1 by default.
    EXPECT_EQ(pmt.GetProgramNumber(), 1);  // the header is still there to tell the program
  }
  // A descriptor running past its loop ends the loop before it.
  Vireo::Pmt ragged(List({Raw(0x02, {0xE1, 0x00, 0xF0, 0x00, 0x06, 0xE1, 0x01, 0xF0, 0x04, 0x0A, 0x00, 0x6A, 0x05})}));
  // The ES info length of 4 fits the section, so the PMT is valid. Inside it, 0x0A with length 0
  // is whole, but 0x6A asks for 5 bytes with none left.
  ASSERT_TRUE(ragged.GetValid());
  EXPECT_EQ(ragged.GetStreamDescriptorCount(0), 1u);
  EXPECT_TRUE(ragged.GetStreamInfo(0).descriptors.IsRagged());
  // The cut-off 0x6A must not count, or the stream would be taken for AC-3.
  EXPECT_EQ(PI(ragged).GetStreamType(0), PI::STREAM_PRIVATE_DATA);

  // Descriptors of the wrong size or tag are refused whole.
  struct Case {
    // Each descriptor goes to both readers, so a right size under the other reader's tag is
    // covered too. Teletext needs a multiple of 5 bytes and accepts 0, giving no pages; subtitles
    // need a multiple of 8 and at least one entry.
    Bytes bytes;
    bool teletext, subtitles;
  } cases[] = {
      {{0x56, 0x05, 'e', 'n', 'g', 0x09, 0x88}, true, false},
      {{0x56, 0x00}, true, false},
      {{0x56, 0x07, 'e', 'n', 'g', 0x09, 0x88, 'd', 'e'}, false, false},
      {{0x59, 0x08, 'e', 'n', 'g', 0x10, 0, 1, 0, 1}, false, true},
      {{0x59, 0x07, 'e', 'n', 'g', 0x10, 0, 1, 0}, false, false},
      {{0x59, 0x00}, false, false},
      {{0x59, 0x10, 'e', 'n', 'g', 0x10, 0, 1, 0, 1, 'f', 'r', 'a', 0x20, 0, 2, 0, 2}, false, true},
  };
  for (const Case& c : cases) {
    Vireo::Descriptor d(ToSlice(c.bytes));
    Vireo::TeletextDescriptor t(d);
    Vireo::DvbSubtitlesDescriptor s(d);
    EXPECT_EQ(t.Parse(), c.teletext) << int(c.bytes[1]);
    EXPECT_EQ(s.Parse(), c.subtitles) << int(c.bytes[1]);
    // A failed Parse must leave nothing behind: the 7-byte teletext case has one whole entry, yet
    // no page may show.
    if (!c.teletext) {
      EXPECT_EQ(t.GetPagesCount(), 0u);
    }
    if (!c.subtitles) {
      EXPECT_EQ(s.GetLanguageCodeString(), "");
    }
  }
  // A descriptor slice shorter than its length byte says is empty.
  EXPECT_FALSE(Vireo::Descriptor(ToSlice({0x56, 0x05, 'e'})).IsValid());
  // Language codes keep to printable ASCII.
  Vireo::TeletextDescriptor odd(Vireo::Descriptor(ToSlice({0x56, 0x05, 'e', 0x01, 0xC3, 0x09, 0x88})));
  ASSERT_TRUE(odd.Parse());
  // Bytes 0x01 and 0xC3 are each replaced by one question mark, so the code keeps its three
  // characters.
  EXPECT_EQ(odd.GetLanguageCodeString(0), "e??");
}

TEST(TableReaderTest, CatMgtVctAndSdt) {
  Vireo::Cat cat(List({CatSection(4, {0x09, 0x04, 0x01, 0x00, 0xE1, 0x00, 0x09, 0x04, 0x05, 0x00, 0xE2, 0x00})}));
  ASSERT_TRUE(cat.GetValid());
  EXPECT_EQ(cat.GetVersion(), 4);
  EXPECT_EQ(cat.GetDescriptorCount(), 2u);
  // The data excludes the tag and length bytes, so a 6-byte descriptor gives 4.
  EXPECT_EQ(cat.GetDescriptor(1).GetData().GetSize(), 4u);
  // A sound PAT is refused because its table id is not the CAT's.
  EXPECT_FALSE(Vireo::Cat(List({PatSection(1, 0, {})})).GetValid());

  Vireo::Mgt mgt(List({MgtSection(2, {{0x0000, 0x1FFB}, {0x0100, 0x1D00}, {0x0004, 0x1E00}})}));
  ASSERT_TRUE(mgt.GetValid());
  ASSERT_EQ(mgt.GetTableCount(), 3u);
  EXPECT_EQ(mgt.GetTableType(0), 0);
  EXPECT_EQ(mgt.GetTablePid(0), 0x1FFB);
  EXPECT_EQ(mgt.GetTableType(1), 0x0100);
  EXPECT_EQ(mgt.GetTablePid(2), 0x1E00);
  // Index 3 is one past the last table and gives 0x1FFF, as in the PAT reader.
  EXPECT_EQ(mgt.GetTablePid(3), 0x1FFF);
  // tables_defined larger than the section holds.
  Vireo::Mgt cut(List({Raw(0xC7, {0x00, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFB, 0xE1, 0, 0, 0, 0, 0xF0, 0x00, 0xF0, 0x00})}));
  // The count says 2, but after one 11-byte entry just 2 bytes remain. The table is refused whole,
  // so the count is 0 rather than 1.
  EXPECT_FALSE(cut.GetValid());
  EXPECT_EQ(cut.GetTableCount(), 0u);

  Vireo::Vct vct(List({TvctSection(9, 1, {{u"KSTR-HD", 7, 1, 3}, {u"K2", 1000, 1023, 4}})}));
  ASSERT_TRUE(vct.GetValid());
  ASSERT_EQ(vct.GetChannelCount(), 2u);
  // The short name field has room for seven UTF-16 units. "KSTR-HD" fills it, and the shorter "K2"
  // must come back without its padding.
  EXPECT_EQ(vct.GetShortName(0), "KSTR-HD");
  EXPECT_EQ(vct.GetMajorChannelNumber(0), 7);
  EXPECT_EQ(vct.GetMinorChannelNumber(0), 1);
  EXPECT_EQ(vct.GetShortName(1), "K2");
  // Channel numbers are 10 bits wide and share bytes with their neighbours; 1000 and 1023 do not
  // fit in 8 bits, so a lost upper bit would show.
  EXPECT_EQ(vct.GetMajorChannelNumber(1), 1000);
  EXPECT_EQ(vct.GetMinorChannelNumber(1), 1023);
  EXPECT_EQ(vct.GetIndexFromProgramNumber(4), 1);
  EXPECT_EQ(vct.GetIndexFromProgramNumber(5), -1);

  Bytes name, provider;
  Append(name, "One");
  Append(provider, "Prov");
  // The second service has empty names, to be set against an index that does not exist.
  Vireo::Sdt sdt(List({SdtSection(9, 0, {{1, 0x19, provider, name}, {2, 0x01, {}, {}}})}));
  ASSERT_TRUE(sdt.GetValid());
  EXPECT_EQ(sdt.GetTransportStreamId(), 9);
  EXPECT_EQ(sdt.GetOriginalNetworkId(), 1);
  ASSERT_EQ(sdt.GetServiceCount(), 2u);
  EXPECT_EQ(sdt.GetServiceType(0), 0x19);
  EXPECT_EQ(sdt.GetServiceName(0), "One");
  EXPECT_EQ(sdt.GetProviderName(0), "Prov");
  EXPECT_EQ(sdt.GetServiceName(1), "");
  // An empty name does not tell a nameless service from a bad index; compare with the service
  // count for that.
  EXPECT_EQ(sdt.GetServiceName(2), "");  // past the last service
  EXPECT_EQ(sdt.GetProviderName(2), "");
  EXPECT_EQ(sdt.GetServiceType(2), 0);
  EXPECT_EQ(sdt.GetIndexFromServiceId(2), 1);
  // A service descriptor whose name runs past it gives no names; the service stays.
  Bytes body = {0x00, 0x01, 0xFF, 0x00, 0x05, 0xFC, 0x80, 0x07, 0x48, 0x05, 0x01, 0x00, 0x09, 'A', 'B'};
  // The descriptor's 5 bytes fit its 7-byte loop, so the table itself holds together. Inside it
  // the provider length is 0 and the name length 9, with two letters left.
  Vireo::SectionHeader_t h;
  h.tableId = 0x42;
  Vireo::Sdt bad(List({Vireo::SectionWriter::WriteSection(h, 0, 0, body.data(), body.size(), 4093)}));
  ASSERT_TRUE(bad.GetValid());
  EXPECT_EQ(bad.GetServiceId(0), 5);
  EXPECT_EQ(bad.GetServiceName(0), "");
}

}  // namespace
