// SdiTxInterface: the SDI output. It programs the FPGA's SDI block (start-up sequence,
// raster, embedded-audio source, audio format and bit-depth bits, per-rate audio offset),
// picks the raster from a table keyed by the A/V subsystem's output format and the
// composite standards, keeps the SDI reference clock at 148.5 MHz or 148.35 MHz, and
// supervises the IT6801 HDMI receiver on the SDI path (reset, 2000 ms poll, published
// source timing). Settings arrive only as change events of followed variables; client
// writes to its own groups are logged and nothing more.
//
// Split by concern: SdiTxInterface.cpp (construction, events, clock, audio, monitor) and
// SdiTxInterfaceFormats.cpp (the manual format table, its lookup and the raster writes).
//
// Threads: HandleEvent/HandleOps on the framework's threads (the engine never runs two at
// once for this object; m_handlerLock still guards what they change, as a second owner of
// the engine's delivery rules would not); SdiStatusMonitor on the shared schedule's thread;
// Initialize on the start-up thread before that thread runs. After start-up only the
// monitor drives the receiver; the handler asks for a reset through an atomic request.
// The destructor cancels the monitor (waiting for a run under way) and the subscriptions
// before any member goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "ClockChipAdapter.h"
#include "It6801ControlHal.h"
#include "OpExecuterBase.h"
#include "Pause.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vidformat/BasebandTypes.h"
#include "vidformat/VideoFormatBase.h"

class I2cCommunicator;
class IMemAdapter;
namespace Talon {
class CServerDataEngine;
class CParam;
}  // namespace Talon

class SdiTxInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  enum SdiVideoFormatSettingMode_e : int {
    SDI_VIDEO_FORMAT_SETTING_MODE_MANUAL = 0,  // the raster came from the table and was written
    SDI_VIDEO_FORMAT_SETTING_MODE_NONE = 1,    // no row: the raster register is left alone
  };

  struct SdiVideoOutputFormatSetting_t {
    unsigned int videoFormatId;
    Composite525_e composite525;
    bool composite525Flag;
    Composite625_e composite625;
    bool composite625Flag;
    SdiVideoFormat_e sdiVideoFormat;
    bool flag4096;
  };

  static constexpr unsigned int STATUS_PERIOD_MS = 2000;
  static constexpr unsigned int STARTUP_WAIT_MS = 3000;
  // Published for the raster after a lookup miss: the VANC control takes it as unsupported.
  static constexpr const char* UNKNOWN_TEXT = "Unknow";

  // FPGA registers of the SDI block.
  enum Register_e : unsigned int {
    REG_SDI_CLOCK = 0x44,
    REG_STARTUP_A = 0xC0A,
    REG_4096 = 0xC0D,
    REG_RASTER = 0xC20,
    REG_RESET = 0xC30,
    REG_AUDIO_SOURCE = 0xC4F,
    REG_STARTUP_B = 0xC50,
    REG_STARTUP_C = 0xC7F,
    REG_AUDIO_FORMAT = 0xCA4,
    REG_PCM_DEPTH = 0xCA5,
    REG_RASTER_MODE = 0xCA8,
    REG_OFFSET_LOAD = 0xCA9,
    REG_OFFSET_0 = 0xCB3,
    REG_OFFSET_1 = 0xCC3,
  };

  SdiTxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory, I2cCommunicator& i2c);
  ~SdiTxInterface() override;
  SdiTxInterface(const SdiTxInterface&) = delete;
  SdiTxInterface& operator=(const SdiTxInterface&) = delete;

  void Initialize();

  // Tests record the waits (own and the receiver driver's) instead of sleeping.
  void SetSleep(Pause::Function_t sleep);

  // The steps of the object, public for the owner's tests.
  void SdiStatusMonitor();
  void GetSdiVideoFormatSetting(SdiVideoFormatSettingMode_e& mode, SdiVideoFormat_e& format, unsigned int id,
                                Composite525_e c525, Composite625_e c625, bool& flag4096) const;
  const std::vector<SdiVideoOutputFormatSetting_t>& ManualSettings() const { return m_manualSettings; }
  const std::vector<unsigned int>& FractionalFormats() const { return m_fractionalFormats; }
  static unsigned int FormatId(VideoFormatBase::Resolution_e res, VideoFormatBase::ScanType_e scan,
                               VideoFormatBase::AspectRatio_e aspect, VideoFormatBase::FrameRate_e rate);
  // Value written for an audio offset at a frame rate: the rate's constant, else the offset.
  static int OffsetForRate(unsigned int rate, int offset);

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);

  void SetupOutputDG();
  void AddSdiVideoFormatManualSettings();
  void AddSdiVideoFormatManualSetting(VideoFormatBase::Resolution_e res, VideoFormatBase::ScanType_e scan,
                                      VideoFormatBase::AspectRatio_e aspect, VideoFormatBase::FrameRate_e rate,
                                      SdiVideoFormat_e format, bool flag4096);
  void AddSdiVideoFormatManualSetting(VideoFormatBase::Resolution_e res, VideoFormatBase::ScanType_e scan,
                                      VideoFormatBase::AspectRatio_e aspect, VideoFormatBase::FrameRate_e rate,
                                      Composite525_e c525, bool c525Flag, Composite625_e c625, bool c625Flag,
                                      SdiVideoFormat_e format, bool flag4096);
  void AddSdiVideoFormatManualSetting(unsigned int id, Composite525_e c525, bool c525Flag, Composite625_e c625,
                                      bool c625Flag, SdiVideoFormat_e format, bool flag4096);
  void SetSdiVideoFormat(const SdiVideoFormatSettingMode_e& mode, const SdiVideoFormat_e& format,
                         const bool& flag4096);
  // Looks the format up with the composite standards read now, programs and publishes it.
  void ApplyFormat(unsigned int id, bool printCode);
  void CheckReferenceClock(unsigned int id);
  void SetAudioOffset(unsigned int index, int offset);
  void AdjustAVOffset(unsigned int index, int offset);
  void SetAudioFormatMode(unsigned int index, AudioFormatMode_e mode);
  void SetAudioDepth(unsigned int index, PcmBitDepth_e depth);
  void UpdateVars();
  void InitSdi() const;
  void UpdateSdi(bool force);

  void Publish(const char* label, const std::string& value);
  uint32_t ReadUnsigned(const char* label, const Talon::COid& instance) const;
  int32_t ReadSigned(const char* label, const Talon::COid& instance) const;
  uint32_t ReadCurrentFormat() const;
  Talon::COid AudioInstance(unsigned int i) const;

  Talon::CServerDataEngine& m_engine;
  XP::CSchedule& m_schedule;
  IMemAdapter& m_memory;
  It6801ControlHal m_it6801;
  Talon::COid m_oid;
  ClockChipAdapter m_clockChip;
  std::atomic<bool> m_is148_5MHz;
  std::vector<unsigned int> m_fractionalFormats;
  std::vector<SdiVideoOutputFormatSetting_t> m_manualSettings;
  std::atomic<bool> m_resetIt6801Request;
  uint32_t m_audioSource;  // guarded by m_handlerLock
  const uint32_t m_audioGroupCount;
  log4cpp::Category& m_logger;
  std::recursive_mutex m_handlerLock;
  Pause::Function_t m_sleep;
  XP::CSchedule::CEvent m_statusEvent;
};
