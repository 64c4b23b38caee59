// AsiInterface: the ASI input (input source 1, "ASI"). It declares the ASI row of the
// input-source data and the "AsiInput" group, programs the GS2971 receiver for ASI whenever
// ASI becomes the primary or backup source, switches the ASI path from inputsrcState and
// publishes asiinputLockStatus every 2000 ms while ASI is on air.
// Threads: framework threads (writes, selection changes) and the shared schedule's thread
// (status step). m_Lock serialises a receiver start with the enable write, so two framework
// threads never interleave their register sequences; the status step reads one register
// and takes no lock. The destructor withdraws the periodic event and waits for a run under
// way, then the subscriptions, before the receiver goes.
#pragma once

#include "CSchedule.h"
#include "Gs2971ControlHal.h"
#include "HwTypes.h"
#include "KestrelTypes.h"
#include "OpExecuterBase.h"
#include "ReceiverKit.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"

#include <log4cpp/Category.hh>
#include <mutex>

class IMemAdapter;

class AsiInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr unsigned STATUS_PERIOD_MS = 2000;

  AsiInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem);
  ~AsiInterface() override;
  AsiInterface(const AsiInterface&) = delete;
  AsiInterface& operator=(const AsiInterface&) = delete;

  void Initialize();
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateAsi(bool force);
  void AsiInitalize();
  void AsiStatusMonitor();

  InputActive_e GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Vars.Engine()); }
  InputId_e GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Vars.Engine()); }
  InputId_e GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Vars.Engine()); }
  InputId_e GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Vars.Engine()); }

  // Tests record the receiver's waits.
  Gs2971ControlHal& Receiver() { return m_Receiver; }

 protected:
  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupInputDG();

  ReceiverVars m_Vars;  // engine and instance 1
  XP::CSchedule& m_Schedule;
  Gs2971ControlHal m_Receiver;
  log4cpp::Category& m_Log;
  std::mutex m_Lock;
  XP::CSchedule::CEvent m_StatusEvent;
};
