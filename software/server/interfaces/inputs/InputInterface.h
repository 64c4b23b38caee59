// InputInterface: the input selection. It holds the primary and the backup source, switches
// exactly one software receiver on (the primary's) and subscribes the server's timestamper
// to it, runs the buffer-clear handshake with the A/V subsystem, passes adapter link and
// address changes to the receivers, decides failover and restore by pulsing the FPGA input
// stage's switch, and publishes the input status every 2000 ms. It builds the MPEG-over-IP
// receiver itself: the software one, or the FPGA's where the board receives it there. Sources: selection and switching (InputInterface.cpp), failover and
// restore (InputInterfaceFailover.cpp), the status pass (InputInterfaceStatus.cpp).
//
// The side on air is the FPGA's (register 0xA28): the status pass and each pulse publish it
// as inputInputActive. While the side's conditions are registered (from RegisterConditions to
// the next toggle or side change) a rise of the condition that the side's trigger names
// arms the delayed check.
//
// Threads: framework threads (writes, transaction end, change events), the shared
// schedule's thread (status pass, checks, re-arm, statistics) and the receivers' threads
// (packets-per-datagram counts). m_SwitchLock (recursive) serialises UpdateInput;
// m_FailoverLock the failover decision; m_EventLock the delay, re-arm and clear time-out
// handles. None of them is held while this object writes to the data engine: the write
// reaches its own HandleEvent (and the receivers') on the same thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "CSharedPtr.h"
#include "IMemAdapter.h"
#include "InputFpgaHal.h"
#include "InputReceiver.h"
#include "InputSubsystemValidator.h"
#include "IpRxInterface.h"
#include "IpRxInternalInterface.h"
#include "KestrelTypes.h"
#include "MpegIpReceive.h"
#include "OpExecuterBase.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "vireo/TsRtTimestamper.h"

class HisiAvInterface;
class TxnExecuter;

namespace Talon {
class CServerDataEngine;
}

class InputInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  typedef std::shared_ptr<InputReceiver> ReceiverPtr_t;
  struct Receivers_t {
    ReceiverPtr_t srt, hls, zixi, rtmp, zltp;  // empty: the receiver is absent
  };

  static constexpr unsigned STATUS_PERIOD_MS = 2000;
  static constexpr unsigned STATISTICS_PERIOD_MS = 1000;
  static constexpr unsigned TPPER_PERIOD_MS = 2000;
  static constexpr unsigned REARM_MS = 5000;
  // The A/V subsystem's answer to a buffer clear is awaited this long.
  static constexpr unsigned CLEAR_TIMEOUT_MS = 3000;

  InputInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory,
                 TxnExecuter& txnExecuter, const Receivers_t& receivers, XP::CSharedPtr<HisiAvInterface> av,
                 Vireo::TsRtTimestamper& timestamper, std::unique_ptr<MpegIpReceive> mpegIp = nullptr,
                 bool ipRxInFpga = false);
  ~InputInterface() override;
  InputInterface(const InputInterface&) = delete;
  InputInterface& operator=(const InputInterface&) = delete;

  void Initialize();
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateVars();
  void UpdateInput(bool force);
  void ApplyStateAndType(Enable_e state, InputId_e id);
  Enable_e GetInputState(InputId_e id);

  InputActive_e GetActiveInputType() const;
  InputId_e GetPrimarySrcInputId() const;
  InputId_e GetBackupSrcInputId() const;
  InputId_e GetActiveInputId() const;
  InputFpgaHal::PortSelection_e GetIpInputSelectPort() const { return InputFpgaHal::PORT_0; }
  // The FPGA's side on air: register 0xA28 (0 primary, 1 backup) plus one.
  InputActive_e GetFpgaSide();

  // Forwarders of the receivers' statistics and counts.
  void UpdateTpPerSrt(unsigned int count);
  void UpdateTpPerZixi(unsigned int count);
  void UpdateTpPerZltp(unsigned int count);
  void UpdateSrtInputStatus();
  void UpdateZixiInputStatus();
  void UpdateTpPerZixiVar();
  void UpdateZltpInputStatus();

  // Status (every 2000 ms).
  void UpdateStatus();

  // Failover and restore.
  void StartFailoverDelay();
  void CheckFailover();
  void ToggleFailover();
  void RegisterConditions();
  void RegisterFailoverConditions();
  void UnregisterFailoverConditions();
  void RegisterRestoreConditions();
  void UnregisterRestoreConditions();
  int GetFailoverTrigger() const;
  int GetRestoreTrigger() const;
  int GetInputNotPresentCondition() const;
  int GetNotProcessingCondition() const;
  int GetPrimaryTsSync() const;

  // For tests.
  MpegIpReceive& GetMpegIpReceive() { return *m_MpegIp; }
  IpRxInterface* GetIpRxInterface() { return m_IpRx.get(); }
  InputFpgaHal& GetFpga() { return m_Fpga; }
  bool IsFailoverPending() const;

 protected:
  void DoApplySettings(const VarCache& cache) override;
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupDG();
  void SetupInputNone();
  void SetupSwitchoverTriggerDG(bool processFailure);
  void PublishSide();
  void ClearTimedOut();
  void PropagateAdapter(const std::string& label, const Talon::COid& instance, const std::string& value);
  InputReceiver* Receiver(InputId_e id) const;
  std::string ReadText(const std::string& label, const Talon::COid& instance) const;
  int ReadNumber(const std::string& label) const;
  void Publish(const std::string& label, const Talon::COid& instance, const std::string& value);
  Vireo::TsInput::PacketFunctor_t PacketFunctor();

  Receivers_t m_Receivers;
  XP::CSharedPtr<HisiAvInterface> m_Av;
  Talon::CServerDataEngine& m_Engine;
  log4cpp::Category& m_Log;
  InputSubsystemValidator m_Validator;
  std::atomic<int> m_AppliedInputId{0};  // 0: no switch yet
  std::atomic<int> m_InputType{INPUT_NONE};
  std::atomic<int> m_BackupId{INPUT_NONE};
  std::atomic<bool> m_SettingsChanged{false};
  const Talon::COid m_Instance;
  InputFpgaHal m_Fpga;
  XP::CSchedule& m_Schedule;
  XP::CSchedule::CEvent m_StatusEvent;
  XP::CSchedule::CEvent m_DelayEvent;      // under m_EventLock
  XP::CSchedule::CEvent m_RearmEvent;      // under m_EventLock
  XP::CSchedule::CEvent m_ClearTimeout;    // under m_EventLock
  // The statistics and packets-per-datagram events of the enabled receiver, by input id,
  // under m_SwitchLock.
  struct ReceiverEvents_t {
    XP::CSchedule::CEvent status;
    XP::CSchedule::CEvent tpPerVar;
  };
  ReceiverEvents_t m_ReceiverEvents[INPUT_NONE + 1];
  Vireo::TsRtTimestamper& m_Timestamper;
  // The FPGA's receive port of the internal stream, programmed once before the receiver.
  IpRxInternalInterface m_IpRxInternal;
  // Input source 2: the software receiver, or (when the FPGA receives MPEG over IP) the
  // FPGA's receiver walked through its contract; never both.
  std::unique_ptr<MpegIpReceive> m_MpegIp;
  std::unique_ptr<IpRxInterface> m_IpRx;
  std::unique_ptr<IpRxContract> m_IpRxContract;
  std::recursive_mutex m_FailoverLock;  // "InputInterface": the failover decision
  std::recursive_mutex m_SwitchLock;
  mutable std::mutex m_EventLock;
  std::atomic<bool> m_ConditionsRegistered{false};
  std::atomic<bool> m_StatusSinceSwitch{true};  // a status pass followed the last switch
  std::atomic<bool> m_Stopping{false};
};
