// IpRxInternalInterface: programs once the FPGA's receive channel on connector 1 (eth1) to
// take in the internal stream (227.11.22.33:1234, filtered on eth1's MAC) and sets the
// transport-stream bypass. Owned by the input selection, initialised before the software
// MPEG-over-IP receiver; creates no data group and subscribes to nothing.
// Threads: the start-up thread only.
#pragma once

#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "IMemAdapter.h"
#include "MoipFpgaHal.h"
#include "OpExecuterBase.h"
#include "TsBypass.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"

namespace Talon {
class CServerDataEngine;
}

class IpRxInternalInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  static constexpr unsigned int REG_RX_SETUP = 144;
  static constexpr unsigned int RX_SETUP_VALUE = 34;

  IpRxInternalInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule);
  ~IpRxInternalInterface() override;

  void Initialize();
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
  TsBypass m_tsBypass;
  XP::CSchedule& m_schedule;
};
