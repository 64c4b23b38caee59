// Gs2971ControlHal: the GS2971 SDI/ASI receiver. Its control lines are FPGA registers
// (reset 0x01A, mode lines 0x100-0x109, ASI enable 0xB05, ASI lock 0xB02, audio sources
// 0xC00/0xC01) plus GPIO 26 (type 0), driven high in SDI mode.
// Threads: the owner's framework threads and the schedule thread. The mode is atomic; the
// register accesses are single words, and m_Lock keeps a mode programming or an audio
// read-modify-write from interleaving with another thread's.
#pragma once

#include "GpioControl.h"
#include "HwTypes.h"
#include "Pause.h"

#include <atomic>
#include <log4cpp/Category.hh>
#include <mutex>

class IMemAdapter;

class Gs2971ControlHal {
 public:
  enum InputMode_e : int { INPUT_MODE_SDI = 0, INPUT_MODE_ASI = 1 };
  enum SdiBitMode_e : int { SDI_BIT_MODE_10 = 0, SDI_BIT_MODE_20 = 1 };
  enum SdiAudioSrc_e : int { SDI_AUDIO_SRC_0 = 0, SDI_AUDIO_SRC_1, SDI_AUDIO_SRC_2, SDI_AUDIO_SRC_3, SDI_AUDIO_SRC_4 };
  enum AudioOutputChannel_e : int { AUDIO_OUTPUT_CHANNEL_0 = 0, AUDIO_OUTPUT_CHANNEL_1 = 1 };

  static constexpr unsigned kResetLine = 0x01A;
  static constexpr unsigned kAsiLock = 0xB02;
  static constexpr unsigned kAsiEnable = 0xB05;
  static constexpr unsigned kAudioChannel0 = 0xC00;
  static constexpr unsigned kAudioChannel1 = 0xC01;
  static constexpr unsigned kSdiGpio = 26;

  Gs2971ControlHal(InputMode_e mode, IMemAdapter& mem);
  Gs2971ControlHal(const Gs2971ControlHal&) = delete;
  Gs2971ControlHal& operator=(const Gs2971ControlHal&) = delete;

  // Tests record the waits instead of sleeping.
  void SetSleep(Pause::Function_t sleep) { m_Sleep = sleep; }

  void Initialize();
  void Gs2971Reset();
  void Gs2971SetInputMode();
  void Gs2971Init() {}
  void Gs2971SetBitMode(SdiBitMode_e mode);
  void Gs2971SetAudioChannel(SdiAudioSrc_e src, AudioOutputChannel_e channel);
  void SetAsiInState(Enable_e state);
  unsigned int GetAsiLockState();
  void GetInputStatus() {}
  void GetInputVideoStatus() {}
  void GetInputAudioStatus() {}
  void GetInputAncillaryData() {}
  void SetInputMode(InputMode_e mode) { m_Mode = mode; }
  void GetInputMode(InputMode_e& mode) const { mode = m_Mode; }

 private:
  std::atomic<InputMode_e> m_Mode;
  IMemAdapter& m_Mem;
  GpioControl m_Gpio;
  log4cpp::Category& m_Log;
  std::recursive_mutex m_Lock;
  Pause::Function_t m_Sleep;
};
