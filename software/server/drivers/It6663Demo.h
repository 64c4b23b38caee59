// It6663Demo: the HDMI splitter's control object. It declares the status group "IT6663",
// hands the settings it6663HdmiOutputEnable and it6663EdidMode (low 8 bits) to the wrapper,
// polls the splitter every 1000 ms and publishes seven status texts each time. A write
// acts at the next poll; there is no settings cache and no transaction-end step.
//
// Threads: ExecuteOp on the framework's threads (stores a requested byte); the poll on the
// shared schedule's thread; construction calls the library on the start-up thread. The
// destructor withdraws the poll, waiting for a run under way, before any member goes.
#pragma once

#include <string>

#include <log4cpp/Category.hh>

#include "CSchedule.h"
#include "It6663ControlHal.h"
#include "talon/COid.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

namespace Talon {
class CServerDataEngine;
class CParam;
}  // namespace Talon

class It6663Demo : public Talon::ITalonHandler, public Talon::IManagedEventSink {
 public:
  static constexpr unsigned int STATUS_PERIOD_MS = 1000;

  It6663Demo(Talon::CServerDataEngine& engine, XP::CSchedule& schedule);
  ~It6663Demo() override;
  It6663Demo(const It6663Demo&) = delete;
  It6663Demo& operator=(const It6663Demo&) = delete;

  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                   const std::string& newValue, const Talon::CParam& extra) override;

  void It6663DemoStatusMonitor();
  // "1920x1080 P60", "1920x1080 i50".
  static std::string VideoText(const It6663Status_t& status);

 private:
  void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine);
  void HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value);
  void SetupDG();
  int32_t ReadSetting(const char* label) const;
  void Publish(const char* label, const std::string& value);

  Talon::CServerDataEngine& m_engine;
  Talon::COid m_oid;
  XP::CSchedule& m_schedule;
  It6663ControlHal m_it6663;
  log4cpp::Category& m_logger;
  XP::CSchedule::CEvent m_statusEvent;
};
