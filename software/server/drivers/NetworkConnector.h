// NetworkConnector: the "NetworkConnector" list, one row per network adapter, refreshed
// every 2000 ms on the server's shared schedule with each port's link state, speed and
// duplex (from the PHY) and its receive and transmit bit rates (FPGA counters), after the
// PHY adapter has published its CRC error counts.
// Threads: built on the start-up thread; NetworkConnectorStatusMonitor runs on the
// schedule's thread only, and with it every use of the PHY adapter copy. The destructor
// cancels the periodic event but does not wait for a run in progress: stop the schedule's
// thread before destroying the connector.
#pragma once

#include "CSchedule.h"
#include "PhyAdapter.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

#include <log4cpp/Category.hh>
#include <string>

class IMemAdapter;
namespace Talon {
class CServerDataEngine;
}

class NetworkConnector : public Talon::ITalonHandler, public Talon::IManagedEventSink {
 public:
  enum LinkStatus_e : int { LINK_DOWN = 1, LINK_UP = 2 };
  enum LinkSpeed_e : int {
    LINK_SPEED_INVALID = 0,
    LINK_SPEED_1000 = 3,
    LINK_SPEED_100_FULL = 4,
    LINK_SPEED_100_HALF = 5,
    LINK_SPEED_10_FULL = 6,
    LINK_SPEED_10_HALF = 7,
    LINK_SPEED_NO_FPGA = 8,
  };
  static const unsigned int MONITOR_PERIOD_MS = 2000;

  NetworkConnector(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& fpga,
                   PhyAdapter& phy);
  ~NetworkConnector() override;
  NetworkConnector(const NetworkConnector&) = delete;
  NetworkConnector& operator=(const NetworkConnector&) = delete;

  void SetupDG();
  void NetworkConnectorStatusMonitor();
  int GetLinkAndSpeedStatus(std::string name, LinkSpeed_e& speed, LinkStatus_e& status);
  LinkSpeed_e GetLinkSpeedStatus(std::string name);
  // 0 unknown, 1 half, 2 full.
  unsigned int GetLinkDuplex(std::string name);

  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;

  // A handle of the periodic refresh (copies share its cancelled state).
  XP::CSchedule::CEvent MonitorEvent() const { return m_Monitor; }

 private:
  Talon::CServerDataEngine& m_Engine;
  Talon::COid m_Oid;
  XP::CSchedule& m_Schedule;
  IMemAdapter& m_Fpga;
  PhyAdapter m_Phy;
  log4cpp::Category& m_Log;
  XP::CSchedule::CEvent m_Monitor;  // the periodic refresh, cancelled by the destructor
};
