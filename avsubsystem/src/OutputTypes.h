// The output-side settings the controller sends over the link and the output manager keeps.
// Values are those of the link. Every enumeration has a fixed underlying type: the link may
// carry any number, and each one must stay a valid value that the setters can refuse.
#pragma once

#include "vidformat/BasebandTypes.h"

enum FormatMode_e : int {
  FORMAT_MODE_AUTO = 1,    // follow the decoded input (any value but 2 does)
  FORMAT_MODE_MANUAL = 2,  // the manual format id
};

// Composite525_e, Composite625_e: vidformat/BasebandTypes.h, shared with the controller.

enum AnalogAudio_e : int {
  ANALOG_AUDIO_OFF = 1,
  ANALOG_AUDIO_ON = 2,
};

enum Enable_e : int {
  ENABLE_ON = 1,
  ENABLE_OFF = 2,
};

enum AudioDigitalMode_e : int {
  AUDIO_DIGITAL_PCM = 1,
  AUDIO_DIGITAL_PASSTHROUGH = 2,
  AUDIO_DIGITAL_AUTO = 3,
};

// Stored only; nothing writes it.
enum AspectRatioConversion_e : int {
  ASPECT_CONVERSION_NONE = 0,
};

// The decoded resolution class reported to the controller.
enum VideoResolutionType_e : int {
  VIDEO_RESOLUTION_UNKNOWN = 0,
  VIDEO_RESOLUTION_HD = 1,
  VIDEO_RESOLUTION_SD = 2,
  VIDEO_RESOLUTION_UHD = 3,
};

// The decoded codec reported to the controller (the link's VideoType_e values 0 to 3).
enum VideoStatusType_e : int {
  VIDEO_STATUS_NONE = 0,
  VIDEO_STATUS_MPEG2 = 1,
  VIDEO_STATUS_H264 = 2,
  VIDEO_STATUS_HEVC = 3,
};
