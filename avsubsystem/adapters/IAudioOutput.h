// Audio outputs: volume, mute and the digital outputs' modes.
#pragma once

#include <cstdint>

#include "decbridge/decbridge.h"

// Volume, mute and digital mode; int setters answer 0 for success, bool ones true.
class IAudioOutput {
 public:
  virtual ~IAudioOutput() {}
  // HisiAudioOutput takes 0 to 100 when linear, otherwise -60 to 10 dBv.
  virtual int SetVolume(_AOUT_DEVICE_TYPE_E device, bool linear, int level) = 0;
  virtual bool SetAnalogVolume(int dBv) = 0;
  virtual bool SetMute(bool mute) = 0;
  virtual int SetDigitalMode(uint8_t index, _AOUT_DEVICE_TYPE_E device, _AOUT_DIGITAL_OUTPUT_MODE_E mode) = 0;
  virtual uint8_t GetHdmiAvplayIndex() = 0;
  virtual uint8_t GetSpdifAvplayIndex() = 0;
};
