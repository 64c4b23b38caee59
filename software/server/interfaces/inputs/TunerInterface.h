// TunerInterface: the 8VSB RF input (input source 3, "8VSB"). It declares the 8VSB row of
// the input-source data and the "VsbInput" group, takes the channel and on/off writes,
// restarts the MxL692 demodulator when 8VSB becomes the primary or backup source or when
// its settings changed (at the end of a transaction), and every 2000 ms, while 8VSB is the
// primary or backup source, publishes lock, level, MER, accumulated error packets, tuned
// frequency and AGC.
// Threads: framework threads (writes, selection changes, DoApplySettings) and the shared
// schedule's thread (status step). m_StartLock serialises demodulator start-ups; the status
// step only tries it and skips its turn while a start-up runs, so the schedule thread never
// waits for one. The two flags are atomic. The destructor withdraws the periodic event and
// waits for a run under way, then the subscriptions, before the demodulator goes.
#pragma once

#include "CSchedule.h"
#include "HwTypes.h"
#include "KestrelTypes.h"
#include "Mxl692Control.h"
#include "OpExecuterBase.h"
#include "ReceiverKit.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/IManagedEventSink.h"

#include <atomic>
#include <log4cpp/Category.hh>
#include <mutex>

class IMemAdapter;

class TunerInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr unsigned STATUS_PERIOD_MS = 2000;

  TunerInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem);
  ~TunerInterface() override;
  TunerInterface(const TunerInterface&) = delete;
  TunerInterface& operator=(const TunerInterface&) = delete;

  void Initialize();
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateVars();
  void UpdateTuner(bool force);
  void UpdateTunerInputMonitor();
  void TunerStatusMonitor() { UpdateVsbStatus(); }
  void UpdateVsbStatus();

  // Tests record the demodulator's waits and the start-up pause.
  Mxl692Control& Demodulator() { return m_Demod; }
  void SetSleep(Pause::Function_t sleep) { m_Sleep = sleep; }

 protected:
  void DoApplySettings(const VarCache&) override { UpdateTuner(false); }
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void SetupInputDG();
  void PublishNotLocked();

  ReceiverVars m_Vars;  // engine and instance 3
  XP::CSchedule& m_Schedule;
  Mxl692Control m_Demod;
  std::atomic<bool> m_ErrorsResetPending{false};
  std::atomic<bool> m_SettingsChanged{false};
  log4cpp::Category& m_Log;
  std::mutex m_StartLock;
  Pause::Function_t m_Sleep;
  XP::CSchedule::CEvent m_StatusEvent;
};
