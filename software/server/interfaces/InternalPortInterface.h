// What the programmers of the FPGA's two internal ports share: the port registers, the
// engine whose eth1 rows give the filter and source MAC, one log category, and the
// framework hooks, which they take but only log. Neither creates a data group or
// subscribes to anything.
// Threads: the start-up thread only.
#pragma once

#include <string>

#include <log4cpp/Category.hh>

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

class InternalPortInterface : public OpExecuterBase, private Talon::IManagedEventSink {
 public:
  ~InternalPortInterface() override;

  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;
  void UpdateStatus() {}

 protected:
  InternalPortInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule);

  void DoApplySettings(const VarCache&) override {}
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

  // eth1's MAC, each adapter of that name logged and the last one winning; all zero without one.
  XP::CMacAddress Eth1Mac();

  MoipFpgaHal m_moipFpgaHal;
  Talon::CServerDataEngine& m_engine;
  log4cpp::Category& m_logger;
  Talon::COid m_oid;
  IMemAdapter& m_memAdapter;
  XP::CSchedule& m_schedule;
};
