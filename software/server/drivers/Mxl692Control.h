// Mxl692Control: the RF input's MxL692 8VSB/QAM demodulator (I2C 0 0x60) through its maker's
// host driver (libmxlware, device id 0): reset through FPGA register 0x17, driver start-up
// with the firmware "/usr/share/sw/mxl_eagle_fw.mbin", 8VSB or QAM tuning, and the status
// records the tuner input publishes.
// Threads: the tuner input's framework threads (start-up) and the schedule thread (status).
// The host driver serialises each exchange; m_Lock guards the settings and the status
// records, never held across a chip exchange, so a status read never waits for a start-up.
#pragma once

#include "HwTypes.h"
#include "Pause.h"

#include <atomic>
#include <cstdint>
#include <log4cpp/Category.hh>
#include <mutex>

class IMemAdapter;

extern const char* MXLFIRMWARE_PATH;

class Mxl692Control {
 public:
  struct FrequencyLookupTable_t {
    uint16_t firstChannel;
    uint16_t endChannel;  // exclusive
    uint32_t frequencyHz;
  };
  static const FrequencyLookupTable_t AtscOverTheAir[];

  struct TunerStatus_t {
    bool isRfPllLocked = false;
    bool isRefPllLocked = false;
    bool isAgcLocked = false;
    uint16_t rawAgcGain = 0;
    int16_t rxPowerDbHundredths = 0;
  };
  struct VsbDemodStatus_t {
    bool bFrameLocked = false;
    bool bAtscLocked = false;
    bool bFecLocked = false;
    uint16_t snrDbTenths = 0;
    uint16_t timingOffset = 0;
    uint32_t carrierOffsetHz = 0;
    uint32_t errorPackets = 0;
    uint32_t totalPackets = 0;
    uint32_t errorBytes = 0;
  };
  struct QamDemodStatus_t {
    bool qamLocked = false;
    bool fecLocked = false;
    bool mpegLocked = false;
    uint8_t statusBytes[5] = {0, 0, 0, 0, 0};
    uint16_t snrDbTenths = 0;
    uint16_t timingOffset = 0;
    uint32_t carrierOffsetHz = 0;
    uint32_t counters[7] = {0, 0, 0, 0, 0, 0, 0};
  };

  static constexpr uint32_t kI2cAddress = 0x60;
  static constexpr unsigned kResetRegister = 0x17;

  explicit Mxl692Control(IMemAdapter& mem);
  ~Mxl692Control();
  Mxl692Control(const Mxl692Control&) = delete;
  Mxl692Control& operator=(const Mxl692Control&) = delete;

  // Tests record the waits instead of sleeping.
  void SetSleep(Pause::Function_t sleep) { m_Sleep = sleep; }

  void Mxl692_Defaults();
  void SetVsbInState(Enable_e state);
  void SetVsbInChannel(unsigned short channel);
  void SetVsbInFrequency(unsigned int hz);
  void SetVsbInBandwidth(unsigned char bandwidth);
  // QAM settings; the frequency in Hz.
  void SetQamInFrequency(unsigned int hz);
  void SetQamInBandwidth(unsigned int bandwidth);
  void SetQamInAnnexType(unsigned int annex);
  void SetQamInType(unsigned int type);

  void ApplySettings();
  void Mxl692_Reset();
  bool Mxl692_Init();
  void Mxl692_DownloadFirmware();
  bool Mxl692_ConfigVsbDemod();
  bool Mxl692_ConfigQamDemod();

  bool IsConfigured() const { return m_Configured.load(); }
  bool IsVsbInputEnable() const;

  void GetTunerStatus();
  void GetVsbDemodStatus();
  void GetQamDemodStatus();
  void PrintStatus();

  void GetVsbInputRfLock(bool& locked);
  void GetVsbInputRfLevel(int& level);
  void GetVsbInputMer(int& mer);
  void GetvsbInputErrorsPackets(unsigned int& packets);
  void GetVsbInputSelectFrequency(unsigned int& hz);
  void GetVsbInputDemodAgc(unsigned short& agc);
  unsigned int GetVsbInputChannelFrequency(unsigned short channel, const FrequencyLookupTable_t* table);

  // For tests.
  TunerStatus_t Tuner() const;
  VsbDemodStatus_t VsbDemod() const;
  QamDemodStatus_t QamDemod() const;

  // Conversions of the status fields (any 16-bit value, no overflow).
  static int RfLevelDbmv(int16_t rxPowerDbHundredths);
  static int MerDb(uint16_t snrDbTenths);

 private:
  log4cpp::Category& m_Log;
  std::atomic<bool> m_Configured{false};
  // The host driver was initialised by us and not yet released (whatever came after).
  bool m_DriverUp = false;
  IMemAdapter& m_Mem;
  mutable std::mutex m_Lock;  // guards the settings and records below
  Enable_e m_VsbState;
  uint16_t m_VsbChannel;
  uint32_t m_VsbFrequency;
  uint32_t m_VsbBandwidth;
  uint32_t m_QamFrequency;  // Hz
  uint32_t m_QamSymbolRate;
  uint32_t m_QamBandwidth;
  uint32_t m_QamAnnexType;
  uint32_t m_QamType;
  TunerStatus_t m_Tuner;
  VsbDemodStatus_t m_VsbDemod;
  QamDemodStatus_t m_QamDemod;
  Pause::Function_t m_Sleep;
};
