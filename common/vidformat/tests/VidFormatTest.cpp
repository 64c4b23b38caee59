// Video format identifiers: identifier <-> fields <-> display text, in both encodings.
#include <gtest/gtest.h>

#include <string>

#include "vidformat/CVidFormat.h"
#include "vidformat/UhdVidFormat.h"
#include "vidformat/VideoFormatText.h"

namespace {

// Checks both identifier encodings, the base class operations and the text functions against fixed
// expected values. The two table-driven tests make each format twice, from its components and from
// the expected identifier alone, then read both objects through the same getters, so an encoding
// error and a decoding error show up separately. The other tests cover cut-off components, byte
// order, assignment across encodings and values outside the text tables.
typedef VideoFormatBase V;

// The first four members follow the constructor's argument order, with aspect before rate, while
// the identifier has rate above aspect. The first row gives 3 << 10 = 0xC00, scan 0, 4 << 4 = 0x40
// and aspect 3, together 0xC43.
struct UhdCase {
  unsigned resolution, scan, aspect, rate;
  uint32_t id;
  unsigned width, height;
  const char* text;
};

// Components -> identifier -> components and text, and back from the identifier alone.
const UhdCase kUhdCases[] = {
    {3, 0, 3, 4, 0xC43, 1920, 1080, "1920x1080i 16x9 29.97fps"},
    {0, 0, 2, 4, 0x42, 720, 480, "720x480i 4x3 29.97fps"},
    {4, 1, 3, 8, 0x1183, 3840, 2160, "3840x2160p 16x9 60.00fps"},
    {5, 1, 5, 1, 0x1515, 4096, 2160, "4096x2160p 1.9x1 23.98fps"},
    {1, 0, 2, 3, 0x432, 720, 576, "720x576i 4x3 25.00fps"},
    {2, 1, 3, 7, 0x973, 1280, 720, "1280x720p 16x9 59.94fps"},
    {3, 2, 4, 2, 0xE24, 1920, 1080, "1920x1080psF 2.21x1 24.00fps"},
    {3, 1, 1, 6, 0xD61, 1920, 1080, "1920x1080p 1x1 50.00fps"},
    {3, 1, 3, 5, 0xD53, 1920, 1080, "1920x1080p 16x9 30.00fps"},
    // Outside the tables: kept in the identifier, shown as "(n/a)", size 0.
    {6, 1, 3, 3, 0x1933, 0, 0, "(n/a)p 16x9 25.00fps"},
    {3, 3, 3, 3, 0xF33, 1920, 1080, "1920x1080(n/a) 16x9 25.00fps"},
    {3, 1, 0, 0, 0xD00, 1920, 1080, "1920x1080p (n/a) (n/a)fps"},
    {3, 1, 6, 9, 0xD96, 1920, 1080, "1920x1080p (n/a) (n/a)fps"},
    // Every field at its widest: each a value of its component's type.
    {(1u << 22) - 1, 3, 15, 15, 0xFFFFFFFF, 0, 0, "(n/a)(n/a) (n/a) (n/a)fps"},
    {3, 1, 15, 12, 0xDCF, 1920, 1080, "1920x1080p (n/a) (n/a)fps"},
};

TEST(UhdVidFormatTest, ComponentsIdentifierAndTextBothWays) {
  for (const UhdCase& c : kUhdCases) {
    // Names the row in any failure message, since all rows share the same expectations.
    SCOPED_TRACE(c.text);
    UhdVidFormat built(static_cast<V::Resolution_e>(c.resolution), static_cast<V::ScanType_e>(c.scan),
                       static_cast<V::AspectRatio_e>(c.aspect), static_cast<V::FrameRate_e>(c.rate));
    EXPECT_EQ(built.GetId(), c.id);
    UhdVidFormat wrapped(c.id);
    for (const UhdVidFormat* f : {&built, &wrapped}) {
      EXPECT_EQ(f->GetWidth(), c.width);
      EXPECT_EQ(f->GetHeight(), c.height);
      EXPECT_EQ(static_cast<unsigned>(f->GetScanType()), c.scan);
      EXPECT_EQ(static_cast<unsigned>(f->GetAspectRatio()), c.aspect);
      EXPECT_EQ(static_cast<unsigned>(f->GetFrameRate()), c.rate);
      EXPECT_EQ(f->GetFormatString(), c.text);
      // Reads the 22-bit field itself, because width and height are both 0 for every resolution
      // outside the table and could not tell 6 from the widest value.
      EXPECT_EQ(f->GetBfsPtr()->Resolution.Get(), c.resolution);
    }
  }
}

// Each component is masked to its own width before it is stored, so excess bits must not spill
// into the neighbouring field. Scan 5 keeps two bits and becomes 1, aspect 0x13 becomes 3 and rate
// 0x24 becomes 4, which makes the identifier 0xD43.
TEST(UhdVidFormatTest, ComponentsThatDoNotFitAreCutToTheirFieldWidth) {
  UhdVidFormat f(static_cast<V::Resolution_e>(3), static_cast<V::ScanType_e>(5),
                 static_cast<V::AspectRatio_e>(0x13), static_cast<V::FrameRate_e>(0x24));
  EXPECT_EQ(f.GetId(), (3u << 10) | (1u << 8) | (4u << 4) | 3u);
}

TEST(UhdVidFormatTest, PixelSizeConstructorGoesThroughSizeToResolution) {
  EXPECT_EQ(UhdVidFormat(1080, 1920, V::SCAN_INTERLACED, V::AR_16X9, V::FR_29_97).GetId(), 0xC43u);
  // Height 576 selects resolution 1, so the identifier is 0x400 | 0x30 | 2.
  EXPECT_EQ(UhdVidFormat(576, 720, V::SCAN_INTERLACED, V::AR_4X3, V::FR_25_00).GetId(), 0x432u);
  // An unknown size is resolution 0, not an error.
  EXPECT_EQ(UhdVidFormat(1080, 720, V::SCAN_INTERLACED, V::AR_4X3, V::FR_29_97).GetId(), 0x42u);
}

TEST(UhdVidFormatTest, IdentifierSurvivesOnAnyHostAndBytesAreBigEndian) {
  // 0x12345678 has four different bytes, so a wrong byte order cannot go unnoticed: bytes[0] must
  // be 0x12 and bytes[3] 0x78. 0x80000001 sets just the two outermost bits.
  for (uint32_t id : {0u, 0xC43u, 0x12345678u, 0xFFFFFFFFu, 0x80000001u}) {
    UhdVidFormat f(id);
    EXPECT_EQ(f.GetId(), id);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(f.GetBfsPtr());
    EXPECT_EQ(bytes[0], id >> 24);
    EXPECT_EQ(bytes[3], id & 0xFF);
  }
}

// Height and width come first, as in the pixel size constructor. readHeight and readScan are kept
// apart from height and scan because some inputs do not survive this encoding. The first row adds
// up as 720 << 20 = 0x2D000000, 480 << 8 = 0x1E000, 4 << 3 = 0x20 and aspect 2, giving 0x2D01E022.
struct LegacyCase {
  unsigned height, width, scan, aspect, rate;
  uint32_t id;
  unsigned readHeight, readScan;
  const char* text;
};

const LegacyCase kLegacyCases[] = {
    {480, 720, 0, 2, 4, 0x2D01E022, 480, 0, "720x480i 4x3 29.97fps"},
    {1080, 1920, 1, 3, 6, (1920u << 20) | (1080u << 8) | 0x80 | (6u << 3) | 3, 1080, 1, "1920x1080p 16x9 50.00fps"},
    {1080, 1920, 2, 3, 6, (1920u << 20) | (1u << 19) | (1080u << 8) | (6u << 3) | 3, 1080, 2, "1920x1080psF 16x9 50.00fps"},
    // The 11-bit height cannot hold 2160 lines: 2160 & 0x7FF = 112.
    {2160, 3840, 1, 3, 8, (3840u << 20) | (112u << 8) | 0x80 | (8u << 3) | 3, 112, 1, "3840x2160p 16x9 60.00fps"},
    // A scan type outside the table leaves both flags clear.
    {576, 720, 7, 2, 3, (720u << 20) | (576u << 8) | (3u << 3) | 2, 576, 0, "720x576i 4x3 25.00fps"},
    {600, 720, 0, 2, 3, (720u << 20) | (600u << 8) | (3u << 3) | 2, 600, 0, "(n/a)i 4x3 25.00fps"},
};

TEST(CVidFormatTest, ComponentsIdentifierAndTextBothWays) {
  for (const LegacyCase& c : kLegacyCases) {
    SCOPED_TRACE(c.text);
    CVidFormat built(c.height, c.width, static_cast<V::ScanType_e>(c.scan),
                     static_cast<V::AspectRatio_e>(c.aspect), static_cast<V::FrameRate_e>(c.rate));
    EXPECT_EQ(built.GetId(), c.id);
    CVidFormat wrapped(c.id);
    for (const CVidFormat* f : {&built, &wrapped}) {
      EXPECT_EQ(f->GetWidth(), c.width);
      // The 2160-line row expects 112 here but still "3840x2160" as text; a size text for that
      // width does not depend on the height.
      EXPECT_EQ(f->GetHeight(), c.readHeight);
      EXPECT_EQ(static_cast<unsigned>(f->GetScanType()), c.readScan);
      EXPECT_EQ(static_cast<unsigned>(f->GetAspectRatio()), c.aspect);
      EXPECT_EQ(static_cast<unsigned>(f->GetFrameRate()), c.rate);
      EXPECT_EQ(f->GetFormatString(), c.text);
    }
  }
}

TEST(VideoFormatBaseTest, EqualityAndAssignmentFollowTheIdentifierAcrossEncodings) {
  // The same word means something quite different in the UHD layout, yet the objects compare equal
  // because only the stored words are compared.
  UhdVidFormat uhd(0x2D01E022);
  CVidFormat legacy(480, 720, V::SCAN_INTERLACED, V::AR_4X3, V::FR_29_97);
  EXPECT_TRUE(uhd == legacy);
  UhdVidFormat other(0xC43);
  EXPECT_FALSE(other == legacy);
  VideoFormatBase& base = other;
  // Assigning through the base reference is needed because the UHD class's own assignment accepts
  // only its own type. Only the word is copied: the object stays a UhdVidFormat and from then on
  // decodes the legacy word with the UHD layout.
  base = legacy;
  EXPECT_EQ(other.GetId(), 0x2D01E022u);
  base = base;  // self-assignment keeps the value
  EXPECT_EQ(other.GetId(), 0x2D01E022u);
}

TEST(VideoFormatTextTest, ComponentTexts) {
  EXPECT_EQ(GetResolutionString(V::RES_4096X2160), "4096x2160");
  // The cast values 6, 9 and 6 in this test are each the first index past their table, where an
  // off-by-one bound would show.
  EXPECT_EQ(GetResolutionString(static_cast<V::Resolution_e>(6)), "(n/a)");
  EXPECT_EQ(GetResolutionString(480, 720), "720x480");
  EXPECT_EQ(GetResolutionString(576, 720), "720x576");
  EXPECT_EQ(GetResolutionString(1080, 720), "(n/a)");
  EXPECT_EQ(GetResolutionString(0, 1280), "1280x720");  // other widths ignore the height
  EXPECT_EQ(GetResolutionString(1080, 1366), "(n/a)");
  EXPECT_EQ(GetScanTypeString(true, true), "psF");
  EXPECT_EQ(GetScanTypeString(false, true), "p");
  EXPECT_EQ(GetScanTypeString(false, false), "i");
  // Index 0 is inside the table and finds the placeholder stored there, unlike 9 below, which
  // fails the bounds check.
  EXPECT_EQ(GetFrameRateString(V::FR_NONE), "(n/a)");
  EXPECT_EQ(GetFrameRateString(static_cast<V::FrameRate_e>(9)), "(n/a)");
  EXPECT_EQ(GetAspectRatioString(V::AR_2_21X1), "2.21x1");
  EXPECT_EQ(GetAspectRatioString(static_cast<V::AspectRatio_e>(6)), "(n/a)");
}

// The fallback is reached in two ways: 1080 by 720 through the width 720 case, and widths 1366 and
// 0 through the default.
TEST(VideoFormatTextTest, SizeToResolution) {
  const struct {
    unsigned height, width;
    V::Resolution_e expected;
  } cases[] = {
      {480, 720, V::RES_720X480},    {576, 720, V::RES_720X576},      {1080, 720, V::RES_720X480},
      {720, 1280, V::RES_1280X720},  {1080, 1920, V::RES_1920X1080},  {2160, 3840, V::RES_3840X2160},
      {2160, 4096, V::RES_4096X2160}, {1080, 1366, V::RES_720X480},   {0, 0, V::RES_720X480},
  };
  // The size is added to the message because the compared enumerators alone would not identify the
  // failing row.
  for (const auto& c : cases) EXPECT_EQ(SizeToResolution(c.height, c.width), c.expected) << c.width << "x" << c.height;
}

}  // namespace
