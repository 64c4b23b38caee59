// HdmiInterface: the HDMI input (input source 4, "HDMI") on the IT6801 receiver. It
// declares the HDMI row of the input-source data, the "HdmiInput" group and the
// "HdmiInputAudio" list, restarts the receiver whenever HDMI becomes the primary or backup
// source, and every 2000 ms, while HDMI is the primary or backup source, runs one step of
// the receiver (measurement and state machines) and publishes lock, mode, format,
// encryption and audio sample rate.
// Threads: framework threads (selection changes: restarts) and the shared schedule's thread
// (status step). A restart and a status step each hold the receiver's chip lock for their
// whole sequence, so neither interleaves with the other nor with another restart. The
// destructor withdraws the periodic event and waits for a run under way, then the
// subscriptions, before the receiver goes.
#pragma once

#include "CSchedule.h"
#include "HwTypes.h"
#include "It6801ControlHal.h"
#include "KestrelTypes.h"
#include "OpExecuterBase.h"
#include "ReceiverKit.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"

#include <log4cpp/Category.hh>

class I2cCommunicator;
class IMemAdapter;

class HdmiInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr unsigned STATUS_PERIOD_MS = 2000;

  HdmiInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem, I2cCommunicator& i2c);
  ~HdmiInterface() override;
  HdmiInterface(const HdmiInterface&) = delete;
  HdmiInterface& operator=(const HdmiInterface&) = delete;

  void Initialize();
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateHdmi(bool force);
  void UpdateVars() {}
  void HdmiStatusMonitor();

  Lock_e GetHdmiInputLock() { return m_Receiver.GetIt6801InputLock(); }
  HdmiInputMode_e GetHdmiInputMode() { return m_Receiver.GetIt6801InputMode(); }
  VideoFormat_e GetHdmiInputFormat() { return m_Receiver.GetIt6801InputVideoFormat(); }
  Encryption_e GetHdmiInputEncryption() { return m_Receiver.GetIt6801InputEncryption(); }
  AudioSampleRate_e GetHdmiInputAudioSampleRate() { return m_Receiver.GetIt6801InputAudioSampleRate(); }

  InputActive_e GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Vars.Engine()); }
  InputId_e GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Vars.Engine()); }
  InputId_e GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Vars.Engine()); }
  InputId_e GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Vars.Engine()); }

  // Tests record the receiver's waits.
  It6801ControlHal& Receiver() { return m_Receiver; }

 protected:
  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupInputDG();

  ReceiverVars m_Vars;  // engine and instance 4
  XP::CSchedule& m_Schedule;
  IMemAdapter& m_Mem;
  It6801ControlHal m_Receiver;
  log4cpp::Category& m_Log;
  XP::CSchedule::CEvent m_StatusEvent;
};
