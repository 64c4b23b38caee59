// The enumerations the controller and the A/V SoC share for the baseband outputs: the
// decoded frame rate and the composite standards travel over the link; the SDI raster code
// and the audio format and bit-depth values are what the SDI output programs into the FPGA.
// Every enumeration has a fixed underlying type: a number from the link, an event or a
// register is a valid value even when no name has it.
#pragma once

// The decoded video's frame rate (the link's and the A/V interface's numbering).
enum VideoFrameRate_e : int {
  VIDEO_FRAME_RATE_UNKNOWN = 0,
  VIDEO_FRAME_RATE_23_98 = 1,
  VIDEO_FRAME_RATE_24 = 2,
  VIDEO_FRAME_RATE_25 = 3,
  VIDEO_FRAME_RATE_29_97 = 4,
  VIDEO_FRAME_RATE_30 = 5,
  VIDEO_FRAME_RATE_50 = 6,
  VIDEO_FRAME_RATE_59_94 = 7,
  VIDEO_FRAME_RATE_60 = 8,
};

enum Composite525_e : int {
  COMPOSITE_525_NTSC = 1,
  COMPOSITE_525_NTSC_J = 2,
};

enum Composite625_e : int {
  COMPOSITE_625_PAL = 1,
  COMPOSITE_625_PAL_N = 2,
};

// The SDI raster code (FPGA register 0xC20). 7 and 8 come from no table row; a client may
// still write them directly.
enum SdiVideoFormat_e : int {
  SDI_VIDEO_FORMAT_480I_2997_A = 0,
  SDI_VIDEO_FORMAT_480I_2997_B = 1,
  SDI_VIDEO_FORMAT_576I_25_A = 2,
  SDI_VIDEO_FORMAT_576I_25_B = 3,
  SDI_VIDEO_FORMAT_720P_50 = 4,
  SDI_VIDEO_FORMAT_720P_5994 = 5,
  SDI_VIDEO_FORMAT_720P_60 = 6,
  SDI_VIDEO_FORMAT_1080I_25 = 9,
  SDI_VIDEO_FORMAT_1080I_2997 = 10,
  SDI_VIDEO_FORMAT_1080I_30 = 11,
  SDI_VIDEO_FORMAT_P_2398 = 12,
  SDI_VIDEO_FORMAT_P_24 = 13,
  SDI_VIDEO_FORMAT_P_25 = 14,
  SDI_VIDEO_FORMAT_P_2997 = 15,
  SDI_VIDEO_FORMAT_P_30 = 16,
  SDI_VIDEO_FORMAT_P_50 = 17,
  SDI_VIDEO_FORMAT_P_5994 = 18,
  SDI_VIDEO_FORMAT_P_60 = 19,
};

// Per audio index: 1 clears the index's bit of the FPGA's format register, any other value
// sets it.
enum AudioFormatMode_e : int {
  AUDIO_FORMAT_MODE_PCM = 1,
  AUDIO_FORMAT_MODE_COMPRESSED = 2,
};

// Per audio index: 2 clears the index's bit of the FPGA's bit-depth register, any other
// value sets it.
enum PcmBitDepth_e : int {
  PCM_BIT_DEPTH_24 = 1,
  PCM_BIT_DEPTH_16 = 2,
};
