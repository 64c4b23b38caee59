// IpTxHisiInterface: programs once the FPGA's transmit channel on connector 2 (the internal
// port) to send the selected stream to the A/V subsystem: from 192.168.37.95:1234 with
// eth1's MAC to the group 227.11.22.33:1234 and its multicast MAC. Owned by the output
// selection; creates no data group and subscribes to nothing.
// Threads: the start-up thread only.
#pragma once

#include <string>

#include <log4cpp/Category.hh>

#include "CIpAddress.h"
#include "CMacAddress.h"
#include "CSchedule.h"
#include "IMemAdapter.h"
#include "MoipFpgaHal.h"
#include "OpExecuterBase.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"

namespace Talon {
class CServerDataEngine;
}

class IpTxHisiInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  IpTxHisiInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule);
  ~IpTxHisiInterface() override;

  void Initialize();
  XP::CMacAddress GetMulticastMacAddress(const XP::CIpAddress& group);
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateStatus() {}

 protected:
  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

 private:
  MoipFpgaHal m_moipFpgaHal;
  Talon::CServerDataEngine& m_engine;
  log4cpp::Category& m_logger;
  Talon::COid m_oid;
  IMemAdapter& m_memAdapter;
  XP::CSchedule& m_schedule;
};
