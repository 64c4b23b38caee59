// The audio output adapter: volume, mute and digital output modes of the library's audio
// output. Threads: "poller", and the main thread at start-up; no lock.
#pragma once

#include <log4cpp/Category.hh>

#include <cstdint>

#include "CUncopyable.h"
#include "IAudioOutput.h"

class HisiAudioOutput : public IAudioOutput, private XP::CUncopyable {
 public:
  HisiAudioOutput();
  ~HisiAudioOutput() override;

  void BondOutHandle(uint32_t output);

  // linear: level 0 to 100, passed as given; else dBv from -60 to +10, passed less 10 dB.
  // -1 for a level out of range (no library call), else the library's code.
  int SetVolume(_AOUT_DEVICE_TYPE_E device, bool linear, int level) override;
  bool SetAnalogVolume(int dBv) override;
  bool SetMute(bool mute) override;
  int SetDigitalMode(uint8_t index, _AOUT_DEVICE_TYPE_E device, _AOUT_DIGITAL_OUTPUT_MODE_E mode) override;
  uint8_t GetHdmiAvplayIndex() override;
  uint8_t GetSpdifAvplayIndex() override;

 private:
  log4cpp::Category& m_Log;
  uint32_t m_Output;
};
