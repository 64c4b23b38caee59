// The GS2971 receiver's FPGA control lines (see Gs2971ControlHal.h).
#include "Gs2971ControlHal.h"

#include "IMemAdapter.h"

// Programs the GS2971 receiver by writing FPGA registers through the memory adapter. Initialize
// pulses the reset line, waits, then writes the mode lines for the stored input mode. SetInputMode
// only stores a new mode, so Gs2971SetInputMode must run again before it reaches the hardware. Bit
// mode and audio routing are separate calls that Initialize does not make.
Gs2971ControlHal::Gs2971ControlHal(InputMode_e mode, IMemAdapter& mem)
    : m_Mode(mode), m_Mem(mem), m_Log(log4cpp::Category::getInstance("vmx7400.gs2971controlhal")),
      m_Sleep(Pause::Sleep) {}

void Gs2971ControlHal::Initialize() {
  // Held over both steps, each of which takes it again, so the mutex has to be recursive.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  Gs2971Reset();
  m_Sleep(300);
  Gs2971SetInputMode();
}

void Gs2971ControlHal::Gs2971Reset() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Starting high makes sure there is a falling edge even if the line was already low.
  m_Mem.Write(kResetLine, 1);
  m_Sleep(100);
  m_Mem.Write(kResetLine, 0);
  m_Sleep(100);
  m_Mem.Write(kResetLine, 1);
}

void Gs2971ControlHal::Gs2971SetInputMode() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  static const struct {
    unsigned reg;
    unsigned value;
  } kCommon[] = {{0x100, 1}, {0x101, 0}, {0x103, 1}, {0x104, 1}, {0x107, 0}, {0x108, 1}, {0x109, 0}};
  // 0x102 and 0x106 depend on the mode and follow below; 0x105 belongs to Gs2971SetBitMode.
  for (const auto& line : kCommon) m_Mem.Write(line.reg, line.value);
  if (m_Mode == INPUT_MODE_ASI) {
    m_Mem.Write(0x102, 1);
    m_Mem.Write(0x106, 1);
    m_Log.info("ASI input");
  } else {
    m_Mem.Write(0x102, 0);
    m_Mem.Write(0x106, 0);
    m_Gpio.SetGpio(kSdiGpio, true, GpioControl::GPIO_PIN_TYPE_0);
    m_Log.info("SDI input");
  }
  m_Log.info("GS2971 mode configure successfully.");
}

void Gs2971ControlHal::Gs2971SetBitMode(SdiBitMode_e mode) {
  if (mode != SDI_BIT_MODE_10) {
    m_Log.info("%s() set Sdi 20bit mode", "Gs2971SetBitMode");
    m_Mem.Write(0x105, 1);
  } else {
    m_Log.info("%s() set Sdi 10bit mode", "Gs2971SetBitMode");
    m_Mem.Write(0x105, 0);
  }
}

void Gs2971ControlHal::Gs2971SetAudioChannel(SdiAudioSrc_e src, AudioOutputChannel_e channel) {
  m_Log.info("%s() audioSrc %d, audioOutputChannel %d", "Gs2971SetAudioChannel", static_cast<int>(src),
             static_cast<int>(channel));
  const unsigned reg = channel == AUDIO_OUTPUT_CHANNEL_1 ? kAudioChannel1 : kAudioChannel0;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Clears the low four bits before the source goes in: 0x32 with source 2 becomes 0x34. An
  // unlisted source leaves them zero.
  unsigned value = m_Mem.Read(reg) & ~0xFu;
  switch (src) {
    case SDI_AUDIO_SRC_0:
      value |= 2;
      break;
    case SDI_AUDIO_SRC_1:
      value |= 3;
      break;
    case SDI_AUDIO_SRC_2:
      value |= 4;
      break;
    case SDI_AUDIO_SRC_3:
      value |= 5;
      break;
    case SDI_AUDIO_SRC_4:
      value |= 0xFF;
      break;
    default:
      break;
  }
  m_Mem.Write(reg, value);
}

void Gs2971ControlHal::SetAsiInState(Enable_e state) { m_Mem.Write(kAsiEnable, state == ENABLE_DISABLED ? 0 : 1); }

unsigned int Gs2971ControlHal::GetAsiLockState() { return m_Mem.Read(kAsiLock); }
