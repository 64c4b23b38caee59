// IT6801 output path: bus modes and their names, the colour-space conversion table, the ten
// matrices byte for byte, the AVI InfoFrame, colour depth, and the EDID's physical-address
// search over hostile tables.
#include "It6801Sim.h"
#include "It6801Tables.h"

#include <cstring>
#include <functional>

namespace {

// What It6801SetOutputConfigMode must put into outputColour, outputDdr and outputSyncMode for a
// mode, and the name the status report gives it. Colour 0 is RGB, 1 is YUV 4:2:2 and 2 is YUV
// 4:4:4, the same coding the conversion tests use for input and output.
struct Mode {
  uint8_t colour, ddr, sync;
  const char* name;
};
// The index is the mode number. The last four rows serve for their names alone: the setter refuses
// modes 12 to 15, so their zeros are not compared with anything.
const Mode kModes[16] = {
    {0, 0, 0, "RGB444_SDR"},          {2, 0, 0, "YUV444_SDR"},          {0, 1, 0, "RGB444_DDR"},
    {2, 1, 0, "YUV444_DDR"},          {1, 0, 1, "YUV422_EMBSYNC_SDR"},  {1, 1, 1, "YUV422_EMBSYNC_DDR"},
    {1, 0, 0, "YUV422_SEPSYNC_SDR"},  {1, 1, 0, "YUV422_SEPSYNC_DDR"},  {1, 0, 3, "CCIR656_EMBSYNC_SDR"},
    {1, 1, 3, "CCIR656_EMBSYNC_DDR"}, {1, 0, 2, "CCIR656_SEPSYNC_SDR"}, {1, 1, 2, "CCIR656_SEPSYNC_DDR"},
    {0, 0, 0, "RGB444_HALF_BUS"},     {0, 0, 0, "YUV444_HALF_BUS"},     {0, 0, 0, "BTA1004_SDR"},
    {0, 0, 0, "BTA1004_DDR"},
};

// Expected contents of the 21 matrix registers, 0x70 to 0x84 in bank 1, in register order. They
// are literals, so a changed byte in what the driver loads fails here, and the name says which
// matrix it was.
struct Matrix {
  const char* name;
  uint8_t bytes[21];
};
const Matrix kRgb2Yuv601Limited = {"RGB2YUV_ITU601_16_235", {0x00, 0x80, 0x10, 0xB2, 0x04, 0x65, 0x02, 0xE9, 0x00, 0x93, 0x3C, 0x18, 0x04, 0x55, 0x3F, 0x49, 0x3D, 0x9F, 0x3E, 0x18, 0x04}};
const Matrix kRgb2Yuv601Full = {"RGB2YUV_ITU601_0_255", {0x10, 0x80, 0x10, 0x09, 0x04, 0x0E, 0x02, 0xC9, 0x00, 0x0F, 0x3D, 0x84, 0x03, 0x6D, 0x3F, 0xAB, 0x3D, 0xD1, 0x3E, 0x84, 0x03}};
const Matrix kRgb2Yuv709Limited = {"RGB2YUV_ITU709_16_235", {0x00, 0x80, 0x10, 0xB8, 0x05, 0xB4, 0x01, 0x94, 0x00, 0x4A, 0x3C, 0x17, 0x04, 0x9F, 0x3F, 0xD9, 0x3C, 0x10, 0x3F, 0x17, 0x04}};
const Matrix kRgb2Yuv709Full = {"RGB2YUV_ITU709_0_255", {0x10, 0x80, 0x10, 0xEA, 0x04, 0x77, 0x01, 0x7F, 0x00, 0xD0, 0x3C, 0x83, 0x03, 0xAD, 0x3F, 0x4B, 0x3D, 0x32, 0x3F, 0x83, 0x03}};
const Matrix kYuv2Rgb601Limited = {"YUV2RGB_ITU601_16_235", {0x00, 0x00, 0x00, 0x00, 0x08, 0x6B, 0x3A, 0x50, 0x3D, 0x00, 0x08, 0xF5, 0x0A, 0x02, 0x00, 0x00, 0x08, 0xFD, 0x3F, 0xDA, 0x0D}};
const Matrix kYuv2Rgb601Full = {"YUV2RGB_ITU601_0_255", {0x04, 0x00, 0xA7, 0x4F, 0x09, 0x81, 0x39, 0xDD, 0x3C, 0x4F, 0x09, 0xC4, 0x0C, 0x01, 0x00, 0x4F, 0x09, 0xFD, 0x3F, 0x1F, 0x10}};
const Matrix kYuv2Rgb709Limited = {"YUV2RGB_ITU709_16_235", {0x00, 0x00, 0x00, 0x00, 0x08, 0x55, 0x3C, 0x88, 0x3E, 0x00, 0x08, 0x51, 0x0C, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x84, 0x0E}};
const Matrix kYuv2Rgb709Full = {"YUV2RGB_ITU709_0_255", {0x04, 0x00, 0xA7, 0x4F, 0x09, 0xBA, 0x3B, 0x4B, 0x3E, 0x4F, 0x09, 0x57, 0x0E, 0x02, 0x00, 0x4F, 0x09, 0xFE, 0x3F, 0xE8, 0x10}};
const Matrix kRgbFullToLimited = {"RGB_0_255_RGB_16_235", {0x10, 0x10, 0x00, 0xE0, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x06}};
const Matrix kRgbLimitedToFull = {"RGB_16_235_RGB_0_255", {0xED, 0xED, 0x00, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x50, 0x09}};

}  // namespace

// These tests never run StartUp. The driver exists but the chip has not been set up, so each test
// pokes the registers it depends on and sets the m_Info fields before calling a method.
class It6801OutputPathTest : public It6801Sim {
 protected:
  std::vector<uint8_t> Loaded() {
    std::vector<uint8_t> m;
    for (int i = 0; i < 21; ++i) m.push_back(m_chip->Peek(1, static_cast<uint8_t>(0x70 + i)));
    return m;
  }
  static std::vector<uint8_t> Bytes(const Matrix& m) { return std::vector<uint8_t>(m.bytes, m.bytes + 21); }
  // Needed before each conversion: a matrix left by the previous row could pass for a fresh load,
  // and "nothing loaded" is recognised by 21 zeros.
  void ClearMatrix() {
    for (int i = 0; i < 21; ++i) m_chip->Poke(1, static_cast<uint8_t>(0x70 + i), 0);
  }
  // Conversion with the output of a mode and the input colour byte given.
  void Convert(uint32_t mode, uint8_t outputFlags, uint8_t input) {
    // The order matters. Setting the mode replaces outputColour as a whole, so the flags can be
    // added only afterwards, and the conversion reads both colour bytes and must come last.
    m_hal->It6801SetOutputConfigMode(mode);
    m_hal->m_Info.outputColour |= outputFlags;
    m_hal->m_Info.inputColour = input;
    m_hal->SetColorSpaceConvert();
  }
  // Places the five payload bytes in bank 2 registers 0x15 to 0x19, where GetAviInfoFrame and the
  // methods built on it look for them.
  void Avi(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
    const uint8_t bytes[5] = {b1, b2, b3, b4, b5};
    for (int i = 0; i < 5; ++i) m_chip->Poke(2, static_cast<uint8_t>(0x15 + i), bytes[i]);
  }
};

TEST_F(It6801OutputPathTest, ModesAndTheirNames) {
  for (int format = 0; format <= 45; ++format) {
    m_hal->It6801OutputVideoModeConfig(static_cast<VideoFormat_e>(format));
    // Formats 1 to 12 get mode 8, the embedded-sync CCIR656 bus. The others up to 45, format 0
    // included, get mode 4, embedded-sync YUV 4:2:2.
    EXPECT_EQ(m_hal->m_Info.outputConfigMode, format >= 1 && format <= 12 ? 8u : 4u) << format;
  }
  for (uint32_t mode = 0; mode < 12; ++mode) {
    // 0xE3 has the three flag bits and both colour bits set, so the comparison fails if the setter
    // merely ORs its colour in.
    m_hal->m_Info.outputColour = 0xE3;  // flag bits set before
    m_hal->It6801SetOutputConfigMode(mode);
    EXPECT_EQ(m_hal->m_Info.outputColour, kModes[mode].colour) << mode;
    EXPECT_EQ(m_hal->m_Info.outputDdr, kModes[mode].ddr) << mode;
    EXPECT_EQ(m_hal->m_Info.outputSyncMode, kModes[mode].sync) << mode;
  }
  Capture log("kestrel.it6801controlhal");
  // Modes 12 to 15 have names but cannot be set, 16 is the first without a name, and the largest
  // value would slip through a signed comparison. 11 is what the loop above set last.
  for (uint32_t mode : {12u, 15u, 16u, 0xFFFFFFFFu}) {
    m_hal->It6801SetOutputConfigMode(mode);
    EXPECT_EQ(m_hal->m_Info.outputConfigMode, 11u) << "left as it was";
  }
  EXPECT_EQ(log.Lines(), std::vector<std::string>(4, "ERROR It6801OutputVideoModeConfig invalid output config mode"));
  for (uint32_t mode = 0; mode <= 16; ++mode) {
    // Written directly, since the setter would refuse 12 and above and the report has to be seen
    // for those too.
    m_hal->m_Info.outputConfigMode = mode;
    std::map<std::string, std::string> report;
    m_hal->It6801ReportStatus(report);
    EXPECT_EQ(report["output_configMode"], mode < 16 ? kModes[mode].name : "Unknow");
  }
}

// The output colour space, the input colour space and the flag bits give the conversion code
// (0x65 bits 0-1) and the filter bits (0x67 bits 0-2).
TEST_F(It6801OutputPathTest, ConversionTable) {
  // RGB to YUV gives code 2, YUV to RGB gives 3, and the same family or the reserved colour 3
  // gives 0. Flag 0x40 sets filter bit 0 where 4:2:2 meets 4:4:4 or RGB, and 0xC0 gives 5 when the
  // input is the 4:2:2 side. With 4:2:2 on both sides it is 0x80 that gives 5, and 0x40 alone does
  // nothing.
  struct Case {
    uint8_t out, in, flags, code, filter;
  } cases[] = {
      {1, 1, 0x00, 0, 0}, {1, 1, 0x80, 0, 5}, {1, 1, 0x40, 0, 0}, {1, 2, 0x40, 0, 1}, {1, 2, 0x80, 0, 0},
      {1, 0, 0x40, 2, 1}, {1, 0, 0x80, 2, 0}, {2, 1, 0xC0, 0, 5}, {2, 1, 0x40, 0, 1}, {2, 1, 0x00, 0, 0},
      {2, 2, 0xC0, 0, 0}, {2, 0, 0xC0, 2, 0}, {0, 1, 0xC0, 3, 5}, {0, 1, 0x40, 3, 1}, {0, 2, 0xC0, 3, 0},
      {0, 0, 0xC0, 0, 0}, {3, 1, 0xC0, 0, 0}, {1, 3, 0xC0, 0, 0}, {3, 3, 0x00, 0, 0},
  };
  for (const Case& c : cases) {
    // The registers start dirty so that clearing shows. From 0xF3 the low two bits must be
    // replaced by the code and the upper four kept: code 2 gives 0xF2.
    m_chip->Poke(0, 0x65, 0xF3);
    m_chip->Poke(0, 0x67, 0x7F);
    m_chip->Poke(0, 0x68, 0x55);
    m_hal->m_Info.outputColour = static_cast<uint8_t>(c.out | c.flags);
    m_hal->m_Info.inputColour = c.in;
    // With a quantization of 1, the RGB to RGB row would load the range matrix and give code 2
    // instead of 0.
    m_hal->m_Info.aviRgbQuantization = 0;
    m_hal->SetColorSpaceConvert();
    const std::string what = std::to_string(c.out) + "/" + std::to_string(c.in) + "/" + std::to_string(c.flags);
    EXPECT_EQ(m_chip->Peek(0, 0x65), 0xF0 | c.code) << what;
    EXPECT_EQ(m_chip->Peek(0, 0x67) & 0x07, c.filter) << what;
    if (c.code == 0) {
      EXPECT_EQ(m_chip->Peek(0, 0x67) & 0x78, 0) << what;
      EXPECT_EQ(m_chip->Peek(0, 0x68), 0) << what;
    }
    // The matrix lives in bank 1 and the InfoFrame in bank 2. A method that left either bank
    // selected would send the driver's next bank 0 access to the wrong register.
    EXPECT_EQ(m_chip->Peek(0, 0x0F), 0) << what;
  }
}

// In the input byte, bit 4 chooses ITU709 and bit 5 the limited range, so 0x30 with RGB input
// picks the 709 limited matrix. For RGB on both sides the source's range is the quantization (1
// limited, 2 full) and the output's is bit 5: quantization 1 with bit 5 clear means limited to
// full.
TEST_F(It6801OutputPathTest, EveryMatrixByteForByte) {
  struct Case {
    uint32_t mode;
    uint8_t outputFlags, input, quantization;
    const Matrix& matrix;
    uint8_t code, reg67, reg68;
  } cases[] = {
      // RGB in, YUV 4:2:2 out (mode 4): range from the input, colorimetry from bit 4.
      {4, 0x00, 0x00, 0, kRgb2Yuv601Full, 2, 0x00, 0x00},
      {4, 0x00, 0x20, 0, kRgb2Yuv601Limited, 2, 0x00, 0x00},
      {4, 0x00, 0x10, 0, kRgb2Yuv709Full, 2, 0x00, 0x00},
      {4, 0x00, 0x30, 0, kRgb2Yuv709Limited, 2, 0x00, 0x00},
      // YUV in, RGB out (mode 0): range from the output's bit 5.
      {0, 0x00, 0x02, 0, kYuv2Rgb601Full, 3, 0x00, 0x00},
      {0, 0x20, 0x02, 0, kYuv2Rgb601Limited, 3, 0x00, 0x00},
      {0, 0x00, 0x12, 0, kYuv2Rgb709Full, 3, 0x00, 0x00},
      {0, 0x20, 0x11, 0, kYuv2Rgb709Limited, 3, 0x00, 0x00},
      // RGB in and out: only a range change.
      {0, 0x00, 0x00, 1, kRgbLimitedToFull, 2, 0x78, 0xED},
      {0, 0x20, 0x00, 2, kRgbFullToLimited, 2, 0x40, 0x10},
  };
  for (const Case& c : cases) {
    ClearMatrix();
    m_hal->m_Info.aviRgbQuantization = c.quantization;
    Convert(c.mode, c.outputFlags, c.input);
    EXPECT_EQ(Loaded(), Bytes(c.matrix)) << c.matrix.name;
    EXPECT_EQ(m_chip->Peek(0, 0x65) & 0x03, c.code) << c.matrix.name;
    EXPECT_EQ(m_chip->Peek(0, 0x67) & 0x78, c.reg67) << c.matrix.name;
    // In the two range-change rows 0x68 takes the matrix's first byte, 0xED or 0x10. In the rows
    // that convert between RGB and YUV it stays 0, whatever that byte is.
    EXPECT_EQ(m_chip->Peek(0, 0x68), c.reg68) << c.matrix.name;
    EXPECT_EQ(m_chip->Peek(0, 0x0F), 0) << c.matrix.name;
  }
  // Ranges that agree, or a reserved range, load nothing.
  for (uint8_t q : {1, 2, 3}) {
    ClearMatrix();
    m_hal->m_Info.aviRgbQuantization = q;
    // Quantization 1 meets a limited output and 2 a full one, so there is nothing to convert; 3 is
    // the reserved value.
    Convert(0, q == 1 ? 0x20 : 0x00, 0x00);
    EXPECT_EQ(Loaded(), std::vector<uint8_t>(21, 0)) << int(q);
    EXPECT_EQ(m_chip->Peek(0, 0x65) & 0x03, 0) << int(q);
  }
}

// The second row, traced: 0x20 in byte 1 gives colour space 1 from bits 5-6, 0x40 in byte 2 gives
// colorimetry 1 from bits 6-7, and 0x40 in byte 5 gives YCC quantization 1. The all-ones row shows
// the masks: the VIC loses bit 7 and becomes 0x7F, and the extended colorimetry stops at 7.
TEST_F(It6801OutputPathTest, AviInfoFrameFields) {
  struct Case {
    uint8_t b1, b2, b3, b4, b5;
    uint8_t space, colorimetry, ext, q, vic, yq;
  } cases[] = {
      {0x40, 0x80, 0x00, 1, 0x00, 2, 2, 0, 2, 1, 0},    // Q 0 below VIC 2: full range
      {0x20, 0x40, 0x00, 16, 0x40, 1, 1, 0, 1, 16, 1},  // Q 0 from VIC 2: limited
      {0x00, 0x00, 0x08, 16, 0x00, 0, 0, 0, 2, 16, 0},  // Q 2 as sent
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 3, 3, 7, 3, 0x7F, 3},
  };
  for (const Case& c : cases) {
    Avi(c.b1, c.b2, c.b3, c.b4, c.b5);
    m_hal->GetAviInfoFrame();
    const It6801ControlHal::It6801DeviceInfo_t& d = m_hal->m_Info;
    EXPECT_EQ(d.aviColourSpace, c.space);
    EXPECT_EQ(d.aviColorimetry, c.colorimetry);
    EXPECT_EQ(d.aviExtColorimetry, c.ext);
    EXPECT_EQ(d.aviRgbQuantization, c.q) << int(c.b4);
    EXPECT_EQ(d.aviVic, c.vic);
    EXPECT_EQ(d.aviYccQuantization, c.yq);
    EXPECT_EQ(m_chip->Peek(0, 0x0F), 0);
  }

  // Colorimetry 01 and 10 choose; 11 (extended) keeps the choice.
  struct Colorimetry {
    uint8_t before, c, after;
  } colorimetries[] = {{0x10, 1, 0x00}, {0x00, 2, 0x10}, {0x10, 3, 0x10}, {0x00, 3, 0x00}, {0x10, 0, 0x10}};
  for (const Colorimetry& c : colorimetries) {
    Avi(0, static_cast<uint8_t>(c.c << 6), 0, 0, 0);
    // The starting value is the opposite of the expected one where a choice is made, and equal to
    // it where the old choice must survive, which includes colorimetry 0.
    m_hal->m_Info.inputColour = c.before;
    m_hal->SetColorimetryByInfoFrame();
    EXPECT_EQ(m_hal->m_Info.inputColour & 0x10, c.after) << int(c.c);
  }

  // Colour space 3 leaves 0x71 alone and counts as RGB.
  m_chip->Poke(0, 0x71, 0x5F);
  Avi(0x60, 0, 0, 0, 0);
  m_hal->m_Info.inputColour = 0x12;
  m_hal->SetVideoInputFormatWithInfoFrame();
  EXPECT_EQ(m_chip->Peek(0, 0x71), 0x5F);
  // Just the colour bits change: 0x12 becomes 0x10 and then 0x11, so the ITU709 choice in bit 4
  // survives a new colour space. In 0x71, likewise, 0x5F to 0x5B is bit 2 alone.
  EXPECT_EQ(m_hal->m_Info.inputColour, 0x10);
  Avi(0x20, 0, 0, 0, 0);
  m_hal->SetVideoInputFormatWithInfoFrame();
  EXPECT_EQ(m_chip->Peek(0, 0x71), 0x5B);
  EXPECT_EQ(m_hal->m_Info.inputColour, 0x11);
}

// The whole configuration on entering video: DVI sources by pixel clock, HDMI sources by
// their InfoFrame; colour depth and the bus.
TEST_F(It6801OutputPathTest, OutputConfiguration) {
  // The count in 0x9A decides the colorimetry: up to 51 gives ITU709 and from 52 on ITU601, both
  // with full range. The rows 51 and 52 pin that boundary.
  struct Dvi {
    uint8_t count;
    const Matrix& matrix;
  } dvis[] = {{40, kRgb2Yuv709Full}, {60, kRgb2Yuv601Full}, {51, kRgb2Yuv709Full}, {52, kRgb2Yuv601Full}};
  m_chip->Poke(0, 0x0A, 0x09);  // DVI source on port 0
  for (const Dvi& d : dvis) {
    ClearMatrix();
    m_chip->Poke(0, 0x71, 0x03);
    m_chip->Poke(0, 0x9A, d.count);
    m_hal->It6801SetOutputConfigMode(4);
    m_hal->It6801VideoOutputConfigure();
    EXPECT_EQ(Loaded(), Bytes(d.matrix)) << int(d.count);
    EXPECT_EQ(m_chip->Peek(0, 0x71), 0x04) << "RGB forced";
    EXPECT_EQ(m_hal->m_Info.modeFlags & 0x08, 0);
  }

  // A YUV 4:2:2 HDMI source in mode 4 passes unconverted.
  m_chip->Poke(0, 0x0A, 0x0B);
  // Byte 1 announces YUV 4:2:2, which is also the output colour of mode 4, still set from the DVI
  // loop. The dirty 0x67 and 0x68 must therefore be cleared and no matrix chosen.
  Avi(0x20, 0x80, 0x00, 16, 0x00);
  m_chip->Poke(0, 0x67, 0x7F);
  m_chip->Poke(0, 0x68, 0x55);
  m_hal->m_Info.modeFlags = 0x20;
  m_hal->It6801VideoOutputConfigure();
  EXPECT_EQ(m_chip->Peek(0, 0x65) & 0x03, 0);
  EXPECT_EQ(m_chip->Peek(0, 0x67), 0x00);
  EXPECT_EQ(m_chip->Peek(0, 0x68), 0x00);
  // The call drops the 0x20 set above and raises 0x08, the bit that stayed clear for the DVI
  // sources.
  EXPECT_EQ(m_hal->m_Info.modeFlags, 0x08);

  struct Bus {
    uint32_t mode;
    uint8_t depth, r51, r65;
  } buses[] = {
      {4, 0x40, 0x00, 0x50},  // 24 bits, YUV 4:2:2, embedded syncs
      {8, 0x50, 0x04, 0x54},  // 30 bits, BT.656 bus
      {5, 0x60, 0x40, 0x58},  // 36 bits, double data rate
      {1, 0x70, 0x00, 0x20},  // YUV 4:4:4, separate syncs
  };
  // Bits 2-3 of 0x65 carry the depth: 0x50 gives 1, hence 0x54, and 0x60 gives 2, hence 0x58,
  // while 0x40 and 0x70 both give 0. The mask 0xFC leaves out the conversion code, which the other
  // tests cover.
  for (const Bus& b : buses) {
    m_chip->Poke(0, 0x51, 0x64);  // bits 2, 5 and 6 cleared by the mode
    m_chip->Poke(0, 0x65, 0xFC);
    m_chip->Poke(0, 0x99, b.depth);
    m_hal->It6801SetOutputConfigMode(b.mode);
    m_hal->It6801VideoOutputConfigure();
    EXPECT_EQ(m_chip->Peek(0, 0x51), b.r51) << b.mode;
    EXPECT_EQ(m_chip->Peek(0, 0x65) & 0xFC, b.r65) << b.mode;
  }
}

TEST_F(It6801OutputPathTest, PhysicalAddressSearchStaysInsideTheTable) {
  uint8_t edid[256];
  // Each case alters a fresh copy, so changes do not add up and a result of 0 can be put down to
  // that one byte.
  auto fresh = [&]() { std::memcpy(edid, IT6801_EDID_INIT_TABLE, 256); };
  // The address sits at 0x9E, which is 158. A timings offset of 0x1E ends the data at 128 + 30 =
  // 158, so the vendor block starting at 154 no longer fits; 0x7F ends it at 255, still inside. A
  // header of 0x63 has length 3, room for the vendor's identifier but not for the address behind
  // it.
  struct Case {
    const char* what;
    std::function<void()> change;
    uint8_t block, location;
  } cases[] = {
      {"stored", [] {}, 1, 0x9E},
      {"block 0", [] {}, 0, 0},
      {"revision 2", [&] { edid[129] = 0x02; }, 1, 0},
      {"not CEA", [&] { edid[128] = 0x70; }, 1, 0},
      {"timings offset past the block", [&] { edid[130] = 0xF0; }, 1, 0},
      {"timings offset at the block's end", [&] { edid[130] = 0x7F; }, 1, 0x9E},
      {"no data blocks", [&] { edid[130] = 0x04; }, 1, 0},
      {"block runs past the data", [&] { edid[130] = 0x1E; }, 1, 0},
      {"length past the end", [&] { edid[154] = 0x7F; }, 1, 0},
      {"vendor block without an address", [&] { edid[154] = 0x63; }, 1, 0},
      {"other vendor", [&] { edid[157] = 0x01; }, 1, 0},
  };
  for (const Case& c : cases) {
    fresh();
    c.change();
    EXPECT_EQ(m_hal->FindPhyAddrLocation(edid, c.block), c.location) << c.what;
  }
  // Every single-byte change of the extension's header and first blocks keeps the walk in
  // the table (the sanitizers watch the reads).
  for (int at = 128; at < 180; ++at)
    for (int v : {0x00, 0x1F, 0x3F, 0x7F, 0x80, 0xFF}) {
      fresh();
      edid[at] = static_cast<uint8_t>(v);
      uint8_t location = m_hal->FindPhyAddrLocation(edid, 1);
      // The location names the first of two address bytes, so the byte after it must lie within
      // the 256 as well; 0 means not found.
      EXPECT_TRUE(location == 0 || (location >= 133 && location + 1 <= 255)) << at << " " << v;
    }
  // Capturing starts after the walks above, so that the exact comparison sees just the two
  // null-pointer calls, which log at different levels and both return 0.
  Capture log("kestrel.it6801controlhal");
  EXPECT_EQ(m_hal->FindPhyAddrLocation(nullptr, 1), 0);
  EXPECT_EQ(m_hal->UpdateEdidRam(nullptr, 0), 0);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"DEBUG FindPhyAddrLocation invalid parameter",
                                                   "ERROR UpdateEdidRam invalid parameter"}));
}
