// HisiStartupMonitor: watches the A/V SoC's start-up from the controller. Until the SoC
// reports ready (hisisystemReady) it counts 2 s per tick; past 180 s it power-cycles the
// SoC once through GPIO 27 and watches again, and a second time-out marks the start-up
// failed. Every tick it also probes whether the SoC answers on the internal network (a TCP
// connect to the probe port; a refusal counts as an answer) and publishes both states,
// with the two alarm conditions that word them in the event log.
//
// Threads: StatusMonitor on the server's schedule thread; HandleEvent and HandleOps on the
// framework's threads; StartWatchStartup/GetHisiNetStatus on "UpgradeHisi". m_lock guards
// the watch (watching, power-cycled, elapsed, ready); m_netLock serialises a probe with the
// publication of its result, so two threads never publish network states out of order.
// Neither lock is held across the power cycle, and nothing that reaches this object's sink
// is published under either.
#pragma once

#include <mutex>
#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "GpioControl.h"
#include "HisiSleeper.h"
#include "OpExecuterBase.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"

namespace Talon {
class CServerDataEngine;
}

class HisiStartupMonitor : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  enum HisiStartupStatus_e { HISI_STARTUP_NOT_STARTED = 0, HISI_STARTUP_STARTED = 1 };
  enum HisiNetworkStatus_e { HISI_NETWORK_UNREACHABLE = 0, HISI_NETWORK_REACHABLE = 1 };

  static constexpr unsigned MIO_HISI_POWER_CONTROL = 27;
  static constexpr unsigned HISI_STARTUP_TIMEOUT = 180;  // s
  static constexpr unsigned kTickSec = 2;
  static constexpr unsigned kPowerOffMs = 500;

  // sleeper: the power cycle's pause (null: the real clock).
  HisiStartupMonitor(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, HisiSleeper* sleeper = nullptr);
  ~HisiStartupMonitor() override;

  void Initialize();
  void StartWatchStartup();
  void StopWatchStartup();
  HisiNetworkStatus_e GetHisiNetStatus();

  // The 2000 ms job (public so that a test can run it tick by tick).
  void StatusMonitor();
  // The probe: true when the SoC's address answers on the probe port within 1 s.
  bool IsHisiIpReachable();

 protected:
  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;
  void SetupDG();
  HisiNetworkStatus_e HisiNetworkStatus() { return IsHisiIpReachable() ? HISI_NETWORK_REACHABLE : HISI_NETWORK_UNREACHABLE; }
  // Probes and publishes the network state when it changed.
  void RefreshNetworkStatus();
  // The end of a watch (ready seen or start-up failed): a SoC still unreachable then is
  // an alarm, where during the start-up it is only not up yet.
  void WatchEnded();
  void Publish(const std::string& label, const std::string& value);

  Talon::CServerDataEngine& m_engine;
  XP::CSchedule& m_schedule;
  Talon::COid m_oid;
  GpioControl m_gpio;
  XP::CSchedule::CEvent m_job;
  bool m_powerCycled;
  bool m_watching;
  uint32_t m_timeoutSec;
  uint32_t m_elapsedSec;
  HisiNetworkStatus_e m_netStatus;
  bool m_ready;
  log4cpp::Category& m_log;

  HisiSleeper m_realSleeper;
  HisiSleeper& m_sleeper;
  std::string m_address;
  unsigned short m_probePort;
  std::mutex m_lock;
  std::mutex m_netLock;
};
