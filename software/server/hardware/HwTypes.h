// Enumerations shared by the board drivers and the control objects that call them.
#pragma once

// Input source of the input-source list and the selection variables.
enum InputId_e : int {
  INPUT_INVALID = 0,
  INPUT_ASI = 1,
  INPUT_MPEGIP = 2,
  INPUT_8VSB = 3,
  INPUT_HDMI = 4,
  INPUT_SDI = 5,
  INPUT_SRT = 6,
  INPUT_HLS = 7,
  INPUT_ZIXI = 8,
  INPUT_RTMP = 9,
  INPUT_ZLTP = 10,
  INPUT_NONE = 11,
};

enum Enable_e : int { ENABLE_ENABLED = 1, ENABLE_DISABLED = 2 };

// An FPGA network port: 0 eth0, 1 eth1, 2 the internal channel.
enum IpConnector_e : int { IPCONNECTOR_ETH0 = 0, IPCONNECTOR_ETH1 = 1, IPCONNECTOR_INTERNAL = 2, IPCONNECTOR_INVALID = 3 };

// An Ethernet port of the controller.
enum EthType_e : int { ETH0 = 0, ETH1 = 1 };

// Lock or sync state of an input, a service or a decoder: 1 locked (in sync), 2 not; a
// status variable holds 0 until its first report.
enum Lock_e : int { LOCK_UNKNOWN = 0, LOCK_LOCKED = 1, LOCK_UNLOCKED = 2 };

// What an HDMI source sends.
enum HdmiInputMode_e : int { HDMIINPUTMODE_DVI = 0, HDMIINPUTMODE_HDMI = 1 };

enum Encryption_e : int { ENCRYPTION_HDCP = 1, ENCRYPTION_NONE = 2 };

// Audio sample rate of a baseband input; 0 when it is not recognised.
enum AudioSampleRate_e : int {
  AUDIOSAMPLERATE_UNKNOWN = 0,
  AUDIOSAMPLERATE_32K = 1,
  AUDIOSAMPLERATE_44_1K = 2,
  AUDIOSAMPLERATE_48K = 3,
  AUDIOSAMPLERATE_88_2K = 4,
  AUDIOSAMPLERATE_96K = 5,
  AUDIOSAMPLERATE_176_4K = 6,
  AUDIOSAMPLERATE_192K = 7,
};

// Raster detected at the HDMI receiver: active size, frame rate (interlaced rates are
// frame rates, half the field rate) and scan. 0 when not recognised or no source.
enum VideoFormat_e : int {
  VIDEOFORMAT_UNKNOWN = 0,
  VIDEOFORMAT_640x480P_25 = 1,
  VIDEOFORMAT_640x480P_30 = 2,
  VIDEOFORMAT_640x480P_60 = 3,
  VIDEOFORMAT_720x480I_29_97 = 6,
  VIDEOFORMAT_720x480I_30 = 7,
  VIDEOFORMAT_720x480P_30 = 8,
  VIDEOFORMAT_720x480P_60 = 9,
  VIDEOFORMAT_720x576I_25 = 11,
  VIDEOFORMAT_720x576P_50 = 12,
  VIDEOFORMAT_1280x720P_23_98 = 13,
  VIDEOFORMAT_1280x720P_24 = 14,
  VIDEOFORMAT_1280x720P_25 = 15,
  VIDEOFORMAT_1280x720P_29_97 = 16,
  VIDEOFORMAT_1280x720P_30 = 17,
  VIDEOFORMAT_1280x720P_50 = 18,
  VIDEOFORMAT_1280x720P_59_94 = 19,
  VIDEOFORMAT_1280x720P_60 = 20,
  VIDEOFORMAT_1920x1080I_25 = 21,
  VIDEOFORMAT_1920x1080I_29_97 = 22,
  VIDEOFORMAT_1920x1080I_30 = 23,
  VIDEOFORMAT_1920x1080P_23_98 = 24,
  VIDEOFORMAT_1920x1080P_24 = 25,
  VIDEOFORMAT_1920x1080P_25 = 26,
  VIDEOFORMAT_1920x1080P_29_97 = 27,
  VIDEOFORMAT_1920x1080P_30 = 28,
  VIDEOFORMAT_1920x1080P_50 = 29,
  VIDEOFORMAT_1920x1080P_59_94 = 30,
  VIDEOFORMAT_1920x1080P_60 = 31,
  VIDEOFORMAT_2048x1080P_24 = 40,
  VIDEOFORMAT_2048x1080P_25 = 41,
  VIDEOFORMAT_2048x1080P_30 = 42,
  VIDEOFORMAT_2048x1080P_50 = 43,
  VIDEOFORMAT_2048x1080P_60 = 44,
};
