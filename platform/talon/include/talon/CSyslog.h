// CSyslog: managed events to the system log. AddManEvent (subscribed to the event log's
// delegate by kestreld) writes one line per entry to the local syslog socket "/dev/log"
// (under the path root; nothing is written when it is absent): facility local0, severity
// warning for a raised condition, notice for a cleared one, info for an event; text
// "<model>[<enterprise>] <location>: <msg>", followed by the record of a syslog builder
// ("Kestrel.syslogmsg.<area>...", same leading word as the condition's label) when one is
// registered. Texts come from what clients wrote (labels, aliases), so control characters
// become blanks and a datagram is cut at kMaxDatagram bytes: one entry never forges a
// second line nor floods the log. Thin: no forwarding to remote syslog servers (nothing
// leaves the unit).
// Threads: AddManEvent on any thread; m_lock guards the recent lines.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "talon/CParam.h"

namespace Talon {

class CServerDataEngine;

class CSyslog {
 public:
  static constexpr size_t kRecentLines = 100;
  static constexpr size_t kMaxDatagram = 1024;

  CSyslog(CServerDataEngine& engine, const std::string& headerModel, const std::string& enterpriseNumber);
  CSyslog(const CSyslog&) = delete;
  CSyslog& operator=(const CSyslog&) = delete;

  void AddManEvent(CParam entry, CParam extra);
  // The newest lines written (also when no syslog socket was there), oldest first.
  std::vector<std::string> GetRecent() const;

 private:
  std::string BuilderRecord(const CParam& entry, const CParam& extra);

  CServerDataEngine& m_engine;
  std::string m_model;
  std::string m_enterprise;
  mutable std::mutex m_lock;  // guards m_recent
  std::deque<std::string> m_recent;
};

}  // namespace Talon
