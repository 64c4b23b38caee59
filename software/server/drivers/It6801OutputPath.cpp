// IT6801 driver: the video output towards the FPGA (bus mode, input colour space and
// colorimetry, colour-space conversion) and the EDID RAM.
#include "It6801ControlHal.h"

#include "CMutexLock.h"
#include "It6801Tables.h"

namespace {

// These values sit in the low two bits of inputColour and outputColour, whose upper bits are
// flags. The value 3 has no meaning here, and the conversion code tests for it.
enum Colour_e : uint8_t { COLOUR_RGB = 0, COLOUR_YUV422 = 1, COLOUR_YUV444 = 2 };
// Written as they are to the low two bits of 0x65. CSC_RGB2YUV also serves to switch the converter
// on for a plain RGB range change.
enum Conversion_e : uint8_t { CSC_NONE = 0, CSC_RGB2YUV = 2, CSC_YUV2RGB = 3 };

}  // namespace

// Output bus mode -----------------------------------------------------------------------------

void It6801ControlHal::It6801OutputVideoModeConfig(VideoFormat_e format) {
  XP::CMutexLock lock(ChipMutex());
  // Standard-definition formats use the 8-bit BT.656 bus.
  It6801SetOutputConfigMode(format >= 1 && format <= 12 ? 8 : 4);
}

// Only the state record changes; the chip follows at the next output configuration.
void It6801ControlHal::It6801SetOutputConfigMode(uint32_t mode) {
  // The mode indexes kOutputModes, so a bad one is refused before the lookup and the previous
  // settings stay in force.
  if (mode >= It6801::kConfigurableModes) {
    m_Log.error("%s invalid output config mode", "It6801OutputVideoModeConfig");
    return;
  }
  const It6801::OutputMode& m = It6801::kOutputModes[mode];
  m_Info.outputConfigMode = mode;
  m_Info.outputColour = m.colour;  // the whole byte: the range and conversion flags clear
  m_Info.outputDdr = m.ddr;
  m_Info.outputSyncMode = m.syncMode;
}

// Asks the chip for the mode again instead of relying on the 0x08 flag. The colour path runs first
// and It6801VideoOutputModeSet last, because that one keeps the low four bits of 0x65, where the
// conversion and depth settings have just been placed.
void It6801ControlHal::It6801VideoOutputConfigure() {
  It6801DeviceInfo_t& d = m_Info;
  if (IsHdmiMode()) {
    d.modeFlags |= 0x08;
    GetAviInfoFrame();
    SetNewInfoVideoOutput();
  } else {
    d.modeFlags &= static_cast<uint8_t>(~0x08);
    SetDviVideoOutput();
  }
  d.modeFlags &= static_cast<uint8_t>(~0x20);
  // The high nibble is the depth code: 5 is 30 bits, 6 is 36, and any other value, 0 included, is
  // treated as 24.
  d.colourDepth = HdmiRxRead(0x99) >> 4;
  if (d.colourDepth == 5) {
    m_Log.debug("Output ColorDepth = 30 bits per pixel");
    HdmiRxSet(0x65, 0x0C, 0x04);
  } else if (d.colourDepth == 6) {
    m_Log.debug("Output ColorDepth = 36 bits per pixel");
    HdmiRxSet(0x65, 0x0C, 0x08);
  } else {
    m_Log.debug("Output ColorDepth = 24 bits per pixel");
    HdmiRxSet(0x65, 0x0C, 0x00);
  }
  It6801VideoOutputModeSet();
}

void It6801ControlHal::It6801VideoOutputModeSet() {
  const It6801DeviceInfo_t& d = m_Info;
  // The other bits of 0x51, among them the port select in bit 0, have to survive this write.
  uint8_t r51 = HdmiRxRead(0x51) & static_cast<uint8_t>(~(0x04 | 0x20 | 0x40));
  // As an example, a low nibble of 2 with YUV422 output and sync mode 3 gives 0x02 + 0x10 + 0x40 =
  // 0x52, and 0x51 gains 0x04.
  uint8_t r65 = HdmiRxRead(0x65) & 0x0F;
  switch (d.outputColour & 3) {
    case COLOUR_YUV422:
      r65 |= 0x10;
      break;
    case COLOUR_YUV444:
      r65 |= 0x20;
      break;
    default:
      break;
  }
  if (d.outputDdr == 1) r51 |= 0x40;
  if (d.outputSyncMode & 0x01) r65 |= 0x40;  // embedded syncs
  if (d.outputSyncMode & 0x02) r51 |= 0x04;  // BT.656 bus
  HdmiRxWrite(0x51, r51);
  HdmiRxWrite(0x65, r65);
}

// Without an InfoFrame, the colorimetry is judged from the pixel clock. Input format and
// colorimetry have to be settled before SetColorSpaceConvert, which reads both from inputColour.
void It6801ControlHal::SetDviVideoOutput() {
  SetVideoInputFormatWithoutInfoFrame(0);  // a DVI source sends RGB
  SetColorimetryByMode();
  SetColorSpaceConvert();
  SetVideoOutputColorFormat();
}

void It6801ControlHal::SetNewInfoVideoOutput() {
  SetVideoInputFormatWithInfoFrame();
  SetColorimetryByInfoFrame();
  SetColorSpaceConvert();
  SetVideoOutputColorFormat();
}

// Input colour space and colorimetry ---------------------------------------------------------

void It6801ControlHal::GetAviInfoFrame() {
  It6801DeviceInfo_t& d = m_Info;
  ChangeBank(2);
  const uint8_t b1 = HdmiRxRead(0x15);
  const uint8_t b2 = HdmiRxRead(0x16);
  const uint8_t b3 = HdmiRxRead(0x17);
  const uint8_t b4 = HdmiRxRead(0x18);
  const uint8_t b5 = HdmiRxRead(0x19);
  ChangeBank(0);
  d.aviColourSpace = (b1 >> 5) & 0x03;
  d.aviColorimetry = (b2 >> 6) & 0x03;
  d.aviExtColorimetry = (b3 >> 4) & 0x07;
  d.aviRgbQuantization = (b3 >> 2) & 0x03;
  d.aviVic = b4 & 0x7F;
  d.aviYccQuantization = (b5 >> 6) & 0x03;
  // Default range: full for VIC 0 and 1 (IT formats and 640x480), limited for the others.
  if (d.aviRgbQuantization == 0) d.aviRgbQuantization = d.aviVic < 2 ? 2 : 1;
}

void It6801ControlHal::SetVideoInputFormatWithInfoFrame() {
  ChangeBank(2);
  const uint8_t y = (HdmiRxRead(0x15) >> 5) & 0x03;
  ChangeBank(0);
  // Cleared first, so RGB, which is 0, needs no assignment below.
  m_Info.inputColour &= static_cast<uint8_t>(~0x03);
  switch (y) {
    case 1:
      m_Log.debug("input YUV422 mode ");
      m_Info.inputColour |= COLOUR_YUV422;
      break;
    case 2:
      m_Log.debug("input YUV444 mode ");
      m_Info.inputColour |= COLOUR_YUV444;
      break;
    case 0:
      m_Log.debug("input RGB24 mode ");
      break;
    default:
      return;  // reserved: RGB, and 0x71 left as it is
  }
  HdmiRxSet(0x71, 0x04, 0x00);  // input colour space from the InfoFrame
}

// The counterpart of the InfoFrame variant: bit 2 of 0x71 is set, so the chip takes the colour
// space from bits 1 and 0 instead. A mode above 2 records RGB but writes nothing to the chip.
void It6801ControlHal::SetVideoInputFormatWithoutInfoFrame(uint8_t mode) {
  const uint8_t r71 = HdmiRxRead(0x71) & static_cast<uint8_t>(~0x03);
  m_Info.inputColour &= static_cast<uint8_t>(~0x03);
  switch (mode) {
    case 0:
      HdmiRxWrite(0x71, r71 | 0x04);
      break;
    case 1:
      HdmiRxWrite(0x71, r71 | 0x04 | 0x01);
      m_Info.inputColour |= COLOUR_YUV422;
      break;
    case 2:
      HdmiRxWrite(0x71, r71 | 0x04 | 0x02);
      m_Info.inputColour |= COLOUR_YUV444;
      break;
    default:
      break;
  }
}

// 1 is ITU601 and 2 is ITU709. For 0 (no data) and 3 (extended) the flag keeps its earlier value.
void It6801ControlHal::SetColorimetryByInfoFrame() {
  ChangeBank(2);
  const uint8_t c = (HdmiRxRead(0x16) >> 6) & 0x03;
  ChangeBank(0);
  if (c == 1)
    m_Info.inputColour &= static_cast<uint8_t>(~0x10);
  else if (c == 2)
    m_Info.inputColour |= 0x10;
}

// The count falls as the clock rises, so 51 selects ITU709 and 52 selects ITU601.
void It6801ControlHal::SetColorimetryByMode() {
  const uint8_t count = HdmiRxRead(0x9A);
  m_Log.debug("SetColorimetryByMode() REG_RX_PIXCLK_SPEED=0x%x", count);
  // Below 52 the pixel clock is above about 63 MHz: high definition.
  if (count < 52)
    m_Info.inputColour |= 0x10;
  else
    m_Info.inputColour &= static_cast<uint8_t>(~0x10);
}

void It6801ControlHal::SetVideoOutputColorFormat() {
  const uint8_t colour = m_Info.outputColour & 3;
  HdmiRxSet(0x65, 0x30, colour == COLOUR_YUV422 ? 0x10 : colour == COLOUR_YUV444 ? 0x20 : 0x00);
}

// Colour-space conversion ----------------------------------------------------------------------

void It6801ControlHal::LoadColorMatrix(const uint8_t* matrix) {
  ChangeBank(1);
  HdmiRxBytesWrite(0x70, 21, matrix);
}

// First picks converter mode and filter from the two colour spaces, then loads a matrix, then
// writes both choices. For example, YUV422 input with ITU709 and outputColour 0x00 gives
// CSC_YUV2RGB, filter 0 and the ITU709 0-255 matrix.
void It6801ControlHal::SetColorSpaceConvert() {
  const It6801DeviceInfo_t& d = m_Info;
  m_Log.debug("SetColorSpaceConvert");
  const uint8_t out = d.outputColour & 3;
  const uint8_t in = d.inputColour & 3;
  const bool flag7 = (d.outputColour & 0x80) != 0;
  const bool flag6 = (d.outputColour & 0x40) != 0;
  uint8_t csc = CSC_NONE;
  uint8_t filter = 0;

  static const char* const kOutText[3] = {"Output mode is RGB24", "Output mode is YUV422", "Output mode is YUV444"};
  if (out < 3) m_Log.debug("%s", kOutText[out]);
  if (out != 3 && in != 3) {
    if (in == COLOUR_YUV422) {
      m_Log.debug("Input mode is YUV422");
      // Flag 0x80 wins over 0x40, and 0x40 counts only if the output is not YUV422 too. For the
      // other inputs a filter is chosen just when going down to YUV422.
      if (out == COLOUR_YUV422)
        filter = flag7 ? 5 : 0;
      else
        filter = flag7 ? 5 : flag6 ? 1 : 0;
      if (out == COLOUR_RGB) csc = CSC_YUV2RGB;
    } else if (in == COLOUR_YUV444) {
      m_Log.debug("Input mode is YUV444");
      if (out == COLOUR_YUV422) filter = flag6 ? 1 : 0;
      if (out == COLOUR_RGB) csc = CSC_YUV2RGB;
    } else {
      m_Log.debug(out == COLOUR_YUV422 ? "Input mode is RGB444" : "Input mode is RGB24");
      if (out == COLOUR_YUV422) filter = flag6 ? 1 : 0;
      if (out != COLOUR_RGB) csc = CSC_RGB2YUV;
    }
  }

  const bool bt709 = (d.inputColour & 0x10) != 0;
  bool inBank1 = false;
  if (csc == CSC_RGB2YUV || csc == CSC_YUV2RGB) {
    m_Log.debug(csc == CSC_RGB2YUV ? "CSC = RGB2YUV" : "CSC = YUV2RGB ");
    // Settings left by an earlier RGB range change are removed. This has to come before
    // LoadColorMatrix, which changes the bank.
    HdmiRxSet(0x67, 0x78, 0x00);
    HdmiRxWrite(0x68, 0x00);
    m_Log.debug("Clear Reg67 and Reg68 ...");
    // RGB to YUV takes the input's range, YUV to RGB the output's.
    const bool limited = csc == CSC_RGB2YUV ? (d.inputColour & 0x20) != 0 : (d.outputColour & 0x20) != 0;
    const uint8_t* matrix;
    m_Log.debug(bt709 ? "ITU709 " : "ITU601 ");
    m_Log.debug(limited ? "16-235" : "0-255");
    if (csc == CSC_RGB2YUV) {
      if (bt709)
        matrix = limited ? bCSCMtx_RGB2YUV_ITU709_16_235 : bCSCMtx_RGB2YUV_ITU709_0_255;
      else
        matrix = limited ? bCSCMtx_RGB2YUV_ITU601_16_235 : bCSCMtx_RGB2YUV_ITU601_0_255;
    } else {
      if (bt709)
        matrix = limited ? bCSCMtx_YUV2RGB_ITU709_16_235 : bCSCMtx_YUV2RGB_ITU709_0_255;
      else
        matrix = limited ? bCSCMtx_YUV2RGB_ITU601_16_235 : bCSCMtx_YUV2RGB_ITU601_0_255;
    }
    LoadColorMatrix(matrix);
    inBank1 = true;
  } else if (in == COLOUR_RGB && out != 3) {
    // RGB in and out: only a range change, through the converter.
    const bool outLimited = (d.outputColour & 0x20) != 0;
    // The converter is used only if the ranges differ: limited in and full out here, full in and
    // limited out below. With equal ranges csc stays CSC_NONE.
    if (d.aviRgbQuantization == 1 && !outLimited) {
      m_Log.debug("bCSCMtx_RGB_16_235_RGB_0_255");
      LoadColorMatrix(bCSCMtx_RGB_16_235_RGB_0_255);
      ChangeBank(0);
      HdmiRxSet(0x67, 0x78, 0x78);
      HdmiRxWrite(0x68, 0xED);
      csc = CSC_RGB2YUV;
    } else if (d.aviRgbQuantization == 2 && outLimited) {
      m_Log.debug("bCSCMtx_RGB_0_255_RGB_16_235");
      LoadColorMatrix(bCSCMtx_RGB_0_255_RGB_16_235);
      ChangeBank(0);
      HdmiRxSet(0x67, 0x78, 0x40);
      HdmiRxWrite(0x68, 0x10);
      csc = CSC_RGB2YUV;
    }
  }

  // 0x65 and 0x67 below are bank 0 registers. The range-change branches have already switched back
  // by themselves.
  if (inBank1) ChangeBank(0);
  HdmiRxSet(0x65, 0x03, csc);
  HdmiRxSet(0x67, 0x07, filter);
  // Clears what a previous conversion left in these registers, as the branches above do not touch
  // them in this case.
  if (csc == CSC_NONE) {
    HdmiRxSet(0x67, 0x78, 0x00);
    HdmiRxWrite(0x68, 0x00);
  }
}

// EDID -----------------------------------------------------------------------------------------

void It6801ControlHal::ConfigIt6801EdidRam(const uint8_t* edid) {
  It6801DeviceInfo_t& d = m_Info;
  SetIt6801PortHpd(PORT_0, ENABLE_DISABLED);
  const uint8_t block0 = UpdateEdidRam(edid, 0);
  HdmiRxWrite(0xC4, block0);
  HdmiRxWrite(0xC8, block0);
  const uint8_t block1 = UpdateEdidRam(edid, 1);
  const uint8_t location = FindPhyAddrLocation(edid, 1);
  d.phyAddr[PORT_0][0] = 0x10;
  d.phyAddr[PORT_0][1] = 0x00;
  d.phyAddr[PORT_1][0] = 0x20;
  d.phyAddr[PORT_1][1] = 0x00;
  m_Log.debug("%s block1CheckSum = 0x%x vsdbAddr = 0x%x", "ConfigIt6801EdidRam", block1, location);
  if (location != 0) UpdateEdidReg(location, edid[location], edid[location + 1], block1);
  SetEdidEnable(ENABLE_ENABLED);
}

// Writes the block's first 127 bytes and gives the block's checksum; the chip presents each
// port's checksums from its registers, so the last byte is never written.
uint8_t It6801ControlHal::UpdateEdidRam(const uint8_t* edid, uint8_t block) {
  if (!edid) {
    m_Log.error("%s invalid parameter", "UpdateEdidRam");
    return 0;
  }
  const unsigned offset = block == 0 ? 0 : 128;
  m_Log.debug("%s blockNum = 0x%x offset = 0x%x", "UpdateEdidRam", block, offset);
  uint8_t sum = 0;
  for (unsigned i = 0; i < 127; ++i) {
    const uint8_t byte = edid[offset + i];
    m_Communicator->It6801WriteRegister(0x54, static_cast<uint8_t>(offset + i), byte);
    sum = static_cast<uint8_t>(sum + byte);
  }
  // Makes the 128 bytes add up to 0 modulo 256: a sum of 0xF0 gives 0x10, and a sum of 0 gives 0.
  return static_cast<uint8_t>(0x100 - sum);
}

// The offset of the HDMI physical address in the 256-byte table, or 0. The walk stays inside
// the extension block whatever the table holds.
uint8_t It6801ControlHal::FindPhyAddrLocation(const uint8_t* edid, uint8_t block) {
  if (!edid) {
    m_Log.debug("%s invalid parameter", "FindPhyAddrLocation");
    return 0;
  }
  const unsigned o = block == 0 ? 0 : 128;
  if (edid[o] != 0x02 || edid[o + 1] != 0x03) return 0;  // a CEA-861 revision-3 extension
  const unsigned timings = edid[o + 2];
  if (timings > 127) return 0;  // data blocks would run past the block
  const unsigned end = o + timings;
  unsigned pos = o + 4;
  while (pos < end) {
    const unsigned tag = edid[pos] >> 5;
    const unsigned length = edid[pos] & 0x1F;
    // Checked before the block's contents are read, so a length that overshoots the end stops the
    // walk.
    if (pos + 1 + length > end) return 0;
    // HDMI vendor-specific data block: OUI 00-0C-03, then the two address bytes.
    if (tag == 3 && length >= 5 && edid[pos + 1] == 0x03 && edid[pos + 2] == 0x0C && edid[pos + 3] == 0x00)
      return static_cast<uint8_t>(pos + 4);
    pos += 1 + length;
  }
  return 0;
}

// Each port's block-1 checksum corrects for the physical address it presents in place of
// the stored one.
void It6801ControlHal::UpdateEdidReg(uint8_t location, uint8_t ab, uint8_t cd, uint8_t checksum) {
  const It6801DeviceInfo_t& d = m_Info;
  const unsigned sum = checksum + ab + cd;
  HdmiRxWrite(0xC1, location);
  HdmiRxWrite(0xC2, d.phyAddr[PORT_0][0]);
  HdmiRxWrite(0xC3, d.phyAddr[PORT_0][1]);
  HdmiRxWrite(0xC5, static_cast<uint8_t>(sum - d.phyAddr[PORT_0][0] - d.phyAddr[PORT_0][1]));
  HdmiRxWrite(0xC6, d.phyAddr[PORT_1][0]);
  HdmiRxWrite(0xC7, d.phyAddr[PORT_1][1]);
  HdmiRxWrite(0xC9, static_cast<uint8_t>(sum - d.phyAddr[PORT_1][0] - d.phyAddr[PORT_1][1]));
}

// Enabling is a pulse on bit 5, held for one sleep, whereas disabling sets bits 1 and 0 and leaves
// them set.
void It6801ControlHal::SetEdidEnable(Enable_e enable) {
  if (enable == ENABLE_ENABLED) {
    HdmiRxSet(0xC0, 0x20, 0x20);
    m_Sleep(1);
    HdmiRxSet(0xC0, 0x20, 0x00);
  } else {
    HdmiRxSet(0xC0, 0x03, 0x03);
  }
}
