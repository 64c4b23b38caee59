// The IT6801 driver's fixed tables: the register set-up, the EDID, the colour-space
// conversion matrices (21 bytes for bank 1 0x70-0x84: three offsets, then nine 16-bit
// coefficients low byte first), the equalisation values, the detection table and the
// output bus modes.
#pragma once

#include "HwTypes.h"
#include "It6801ControlHal.h"

#include <cstdint>

extern const It6801ControlHal::It6801Register_t IT6801_REGISTERS_INIT_TABLE[];
extern const uint8_t IT6801_EDID_INIT_TABLE[256];

extern const uint8_t bCSCMtx_RGB2YUV_ITU601_16_235[21];
extern const uint8_t bCSCMtx_RGB2YUV_ITU601_0_255[21];
extern const uint8_t bCSCMtx_RGB2YUV_ITU709_16_235[21];
extern const uint8_t bCSCMtx_RGB2YUV_ITU709_0_255[21];
extern const uint8_t bCSCMtx_YUV2RGB_ITU601_16_235[21];
extern const uint8_t bCSCMtx_YUV2RGB_ITU601_0_255[21];
extern const uint8_t bCSCMtx_YUV2RGB_ITU709_16_235[21];
extern const uint8_t bCSCMtx_YUV2RGB_ITU709_0_255[21];
extern const uint8_t bCSCMtx_RGB_0_255_RGB_16_235[21];
extern const uint8_t bCSCMtx_RGB_16_235_RGB_0_255[21];

// "IT6801EQTable": the manual equalisation values the search tries, by index.
extern const uint8_t IT6801EQTable[3];

namespace It6801 {

// A row of the detection table: active frame size, integer frame rate (interlaced: half
// the field rate) and scan.
struct FormatRow {
  VideoFormat_e format;
  uint16_t width;
  uint16_t height;
  uint8_t frameRate;
  uint8_t interlaced;
};
extern const FormatRow kFormatTable[];
extern const unsigned kFormatTableSize;

// An output bus mode: colour space of the output (0 RGB, 1 YUV 4:2:2, 2 YUV 4:4:4), double
// data rate, sync mode (bit 0 embedded syncs, bit 1 BT.656 bus).
struct OutputMode {
  uint8_t colour;
  uint8_t ddr;
  uint8_t syncMode;
};
const uint32_t kConfigurableModes = 12;
extern const OutputMode kOutputModes[kConfigurableModes];
// Names of modes 0-15; anything else is "Unknow".
const char* OutputModeName(uint32_t mode);

}  // namespace It6801
