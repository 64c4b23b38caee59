// It6801ControlHal: driver of the ITE IT6801 HDMI receiver (I2C 0x48, EDID RAM 0x54, reset
// on GPIO 21 type 0), the source of the SDI output. It resets and identifies the chip,
// loads its set-up table and EDID, keeps the hot-plug line, polls the interrupt registers,
// runs the video and audio state machines and the link equalisation, measures the input
// timing into a VideoFormat_e and reports status as text. It has no thread: the owner calls
// It6801StateMonitor (or It6801HdmiEventMonitor) periodically and everything happens there.
//
// Split by concern: It6801ControlHal.cpp (set-up, register access, hot-plug, measurement,
// detection, report, audio routing), It6801Events.cpp (interrupts and state machines),
// It6801Equalisation.cpp (link equalisation), It6801OutputPath.cpp (output bus, colour
// conversion, EDID); the fixed tables are in It6801Tables.cpp.
//
// Threads: any. Every public operation holds one process-wide recursive lock for the chip,
// its waits included, so a read-modify-write, a bank-switched sequence or a monitor step is
// never interleaved with another thread's access, even through a second driver object on
// the same chip. Waits run on the caller's thread through a replaceable pause function.
#pragma once

#include "GpioControl.h"
#include "HwTypes.h"
#include "It6801Communicator.h"
#include "Pause.h"

#include "CSharedPtr.h"

#include <cstdint>
#include <log4cpp/Category.hh>
#include <map>
#include <string>

class I2cCommunicator;
class IMemAdapter;

namespace XP {
class CMutex;
}

class It6801ControlHal {
 public:
  enum Port_e : int { PORT_0 = 0, PORT_1 = 1 };
  enum VideoStateType_e : int {
    VSTATE_INIT = 0,
    VSTATE_WAIT_SYNC = 4,
    VSTATE_NO_POWER = 5,
    VSTATE_SYNC_CHECK = 6,
    VSTATE_VIDEOON = 10,
  };
  enum AudioStateType_e : int {
    ASTATE_AUDIO_OFF = 0,
    ASTATE_REQUEST_AUDIO = 1,
    ASTATE_WAIT_READY = 3,
    ASTATE_AUDIO_ON = 4,
  };
  enum It6801AudioSrc_e : int { IT6801_AUDIO_SRC_0 = 0, IT6801_AUDIO_SRC_1 = 1, IT6801_AUDIO_SRC_2 = 2 };
  enum AudioOutputChannel_e : int { AUDIO_OUTPUT_CHANNEL_0 = 0, AUDIO_OUTPUT_CHANNEL_1 = 1 };
  enum AudioFormatSelect_e : int { AUDIO_FORMAT_SELECT_0 = 0, AUDIO_FORMAT_SELECT_1 = 1 };

  struct AudioCaps_t {
    uint8_t type;        // 0xAA high nibble, bit 0 as below; bit 7 audio present
    uint8_t layout;      // 0xAA low nibble
    uint8_t sampleRate;  // 0xAE low nibble
  };
  // One set-up step; a table ends at the first step whose register is 0xFF.
  struct It6801Register_t {
    uint8_t reg;
    uint8_t mask;
    uint8_t value;
  };
  // One port's equalisation search.
  struct It6801EqData_t {
    uint8_t ucEQState;       // 255 idle, 0-19 sync check, 20-79 error polling, 81/155/156 ending
    uint8_t ucECCvalue;      // errors of the current phase (10 or 138 when it failed)
    uint8_t ucECCfailCount;  // bits 0-3 erroneous polls, 6 a CDR reset happened, 7 no signal
    uint8_t ucSatCount;      // polls in a row with a saturated error register
    uint8_t ucPortID;
    uint8_t ucEqSearching;   // 1 while the search runs
    uint8_t ucErrorCount[3]; // errors measured with table value 0, 1, 2
    uint8_t ucSpare;
  };
  static_assert(sizeof(It6801EqData_t) == 10, "one port's search record is 10 bytes");

  // Equalisation event flags.
  static constexpr uint8_t B_PORT0_Waiting = 0x01;
  static constexpr uint8_t B_PORT0_TMDSEvent = 0x02;
  static constexpr uint8_t B_PORT0_TimingChgEvent = 0x04;
  static constexpr uint8_t B_PORT1_Waiting = 0x10;
  static constexpr uint8_t B_PORT1_TMDSEvent = 0x20;
  static constexpr uint8_t B_PORT1_TimingChgEvent = 0x40;

  // The chip's software state, one plain record.
  struct It6801DeviceInfo_t {
    uint32_t outputConfigMode;  // 0-15
    uint32_t outputDdr;         // double data rate
    uint32_t outputSyncMode;    // bit 0 embedded syncs, bit 1 BT.656 bus
    uint8_t currentPort;
    uint8_t outputColour;  // bits 0-1 colour space (0 RGB, 1 YUV 4:2:2, 2 YUV 4:4:4), 5 limited, 6-7 flags
    uint8_t inputColour;   // bits 0-1 colour space, 4 BT.709, 5 limited range
    It6801EqData_t eq[2];
    uint8_t colourDepth;
    uint8_t aviColourSpace;
    uint8_t aviColorimetry;
    uint8_t aviExtColorimetry;
    uint8_t aviRgbQuantization;
    uint8_t aviYccQuantization;
    uint8_t aviVic;
    uint16_t audioCountdown;
    AudioCaps_t audioCaps;
    VideoStateType_e videoState;
    AudioStateType_e audioState;
    uint32_t tmdsClock;  // timing record: MHz, pixels, lines
    uint32_t activeWidth;
    uint32_t activeHeight;
    uint32_t totalWidth;
    uint32_t totalHeight;
    uint32_t pixelClockClass;
    uint32_t detectedWidth;
    uint32_t detectedHeight;
    uint32_t detectedFrameRate;
    uint8_t detectedScan;  // 0 progressive, 1 interlaced
    uint32_t reportedVideoState;
    uint32_t reportedAudioState;
    uint8_t syncLossCount;
    uint8_t eccCount[2];
    uint8_t deskewCount[2];
    uint8_t eqEventFlags;
    uint8_t waitCount[2];
    uint8_t ampApplied[2];
    uint8_t ampValid[2];
    uint8_t amp[2][3];  // B, G, R per port
    uint8_t hdcpContentOff;
    uint8_t modeFlags;  // bit 3 HDMI source, bit 5 new AVI InfoFrame
    uint8_t phyAddr[2][2];
  };

  // Holds the process-wide chip lock for a scope, so a sequence of calls (a restart: reset,
  // then initialisation) is never interleaved with another thread's monitor step.
  class ChipHold {
   public:
    ChipHold();
    ~ChipHold();
    ChipHold(const ChipHold&) = delete;
    ChipHold& operator=(const ChipHold&) = delete;
  };

  It6801ControlHal(I2cCommunicator& i2c, IMemAdapter& mem);
  ~It6801ControlHal();
  It6801ControlHal(const It6801ControlHal&) = delete;
  It6801ControlHal& operator=(const It6801ControlHal&) = delete;

  // Tests record the waits instead of sleeping.
  void SetSleep(Pause::Function_t sleep) { m_Sleep = sleep; }

  void ResetIt6801();
  void InitializeIt6801();
  void It6801StateMonitor();
  void It6801HdmiEventMonitor();
  VideoFormat_e GetIt6801InputVideoFormat();
  void It6801OutputVideoModeConfig(VideoFormat_e format);
  void It6801ReportStatus(std::map<std::string, std::string>& status);
  Lock_e GetIt6801InputLock();
  HdmiInputMode_e GetIt6801InputMode();
  Encryption_e GetIt6801InputEncryption();
  AudioSampleRate_e GetIt6801InputAudioSampleRate();

  void ConfigureIt6801();
  void ConfigDefaultAudioFormat();
  void It6801SetAudioChannel(It6801AudioSrc_e src, AudioOutputChannel_e channel);
  void It6801SetAudioFormatSelectToVixs(AudioFormatSelect_e format, AudioOutputChannel_e channel);
  uint32_t GetIt6801InputVideoReadyState();
  uint32_t GetIt6801InputAudioReadyState();
  void SetIt6801InputVideoReadyState(VideoStateType_e state);
  void SetIt6801InputAudioReadyState(AudioStateType_e state);
  uint8_t GetIt6801AudioVideoOutputReady();
  uint16_t GetIt6801ChipId();
  uint8_t GetPlug5VPowerState(Port_e port);
  void SetIt6801PortHpd(Port_e port, Enable_e enable);
  void SelectIt6801Port(Port_e port);
  void SetHdcpEnable(Enable_e enable);
  void GetHdmiMode();

 protected:
  // Register access (device 0x48).
  uint8_t HdmiRxRead(uint8_t reg);
  uint8_t HdmiRxWrite(uint8_t reg, uint8_t value);
  uint8_t HdmiRxSet(uint8_t reg, uint8_t mask, uint8_t value);
  void HdmiRxBytesWrite(uint8_t reg, uint8_t count, const uint8_t* data);
  void ChangeBank(uint8_t bank);

  // Set-up, hot-plug and measurement.
  void VerifyIt6801Chip();
  void It6801DeviceInfoInit();
  void It6801InitRegisterTable(const It6801Register_t* table);
  void It6801HpdControl(uint8_t port, uint8_t on);
  void UpdateIt6801VideoInfo();
  uint32_t TmdsClock(uint8_t port, uint8_t count, uint8_t select) const;
  void GetHdmiRxInputAudio(AudioCaps_t* caps);
  void GetHdmiRxInputAudio();

  // Interrupts and state machines.
  void It6801HdmiInterruptHandler();
  // One per interrupt register, given the value read (and already acknowledged).
  void HdmiRxInterruptPort0(uint8_t r05);
  void HdmiRxInterruptPort1(uint8_t r06);
  void HdmiRxInterruptAudioVideo(uint8_t r07, uint8_t r0A);
  void HdmiRxInterruptPacketMissing(uint8_t r08);
  void HdmiRxInterruptPackets(uint8_t r09);
  void HdmiRxInterruptEq(uint8_t rD0);
  void It6801VideoHandler();
  void It6801AudioHandler();
  void It6801SwitchVideoState(VideoStateType_e state);
  void It6801SwitchAudioState(AudioStateType_e state);
  void WaitingForScdt();
  void It6801AfeReset();
  void HdmiRxInterrupt5VPowerChange(uint8_t port);
  void HdmiRxInterruptScdtChange();
  void HdmiRxInterruptHdmiModeChange(uint8_t port);
  void HdmiRxInterruptP0Ecc();
  void HdmiRxInterruptP1Ecc();
  void HdmiRxInterruptP0Deskew();
  void HdmiRxInterruptP1Deskew();
  void HdmiRxEccTimingOut(uint8_t port);
  uint8_t ClockCheck(uint8_t port);
  uint8_t CheckPlug5VPower(uint8_t port);
  uint8_t IsHdmiMode();
  uint8_t CheckScdt();
  uint8_t CheckAvMute();
  bool It6801IsSelectedPort(uint8_t port);
  void It6801VideoOutputEnable(uint8_t on);
  void It6801SetVideoMute(uint8_t on);
  void It6801ManualVideoTristate(uint8_t on);
  void It6801HdcpContentOff(uint8_t port, uint8_t off);
  void It6801AudioOutputEnable(uint8_t on);
  void HdmiRxSetHwMuteClear();
  void HdmiRxHwMuteClear();
  void HdmiRxSetHwMuteClearMode();
  void HdmiRxResetAudio();
  void AudioFifoReset();

  // Link equalisation.
  void It6801ManualEqAdjust();
  void It6801HdmiEventManager();
  void TmdsClockCheck(uint8_t port);
  void AmpValidCheck(uint8_t port);
  void OverWriteAmpValue2Eq(uint8_t port);
  void HdmiRxInterruptEqFail(uint8_t port);
  void TogglePolarity(uint8_t port);
  void DisableOverWriteRs(uint8_t port);
  void HdmiStartEqDetect(It6801EqData_t* eq);
  void HdmiAdjustEq(It6801EqData_t* eq);
  void HdmiSwitchEqState(It6801EqData_t* eq, uint8_t state);
  void HdmiRxInterruptHdmiModeChange(It6801EqData_t* eq, uint8_t index);
  void HdmiCheckScdtOn(It6801EqData_t* eq);
  void HdmiPollingucErrorCount(It6801EqData_t* eq);
  void StoreEccCount(It6801EqData_t* eq);
  void HdmiJudgeEccValue(It6801EqData_t* eq);
  void JudgeBestEq(It6801EqData_t* eq);
  bool AmplitudesComplete(uint8_t port);
  bool IsMhl(uint8_t port);

  // Output path and EDID.
  void It6801SetOutputConfigMode(uint32_t mode);
  void It6801VideoOutputConfigure();
  void It6801VideoOutputModeSet();
  void SetDviVideoOutput();
  void SetNewInfoVideoOutput();
  void GetAviInfoFrame();
  void SetVideoInputFormatWithInfoFrame();
  void SetVideoInputFormatWithoutInfoFrame(uint8_t mode);
  void SetColorimetryByInfoFrame();
  void SetColorimetryByMode();
  void SetColorSpaceConvert();
  void SetVideoOutputColorFormat();
  void LoadColorMatrix(const uint8_t* matrix);
  void ConfigIt6801EdidRam(const uint8_t* edid);
  uint8_t UpdateEdidRam(const uint8_t* edid, uint8_t block);
  uint8_t FindPhyAddrLocation(const uint8_t* edid, uint8_t block);
  void UpdateEdidReg(uint8_t location, uint8_t ab, uint8_t cd, uint8_t checksum);
  void SetEdidEnable(Enable_e enable);

  static XP::CMutex& ChipMutex();

  It6801DeviceInfo_t m_Info;
  XP::CSharedPtr<It6801Communicator> m_Communicator;
  IMemAdapter& m_Mem;
  uint8_t m_ChipAddress;
  GpioControl m_Gpio;
  uint8_t m_OutputReady;
  uint64_t m_LastVFreq;
  log4cpp::Category& m_Log;
  Pause::Function_t m_Sleep;
};
