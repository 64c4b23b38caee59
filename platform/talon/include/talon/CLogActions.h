// CLogActions: the event log as text for other programs (the web interface).
// GetEventLog reads the event-log file the server's managed event log writes
// (EVENT_LOG_FILE and its older part "<file>.1"); GetHeader names the unit through a
// framework client. Stateless; any thread.
#pragma once

#include <string>

namespace Talon {

class CTalonClient;

class CLogActions {
 public:
  // "Unit: <serial>  Product: <product id>  Time: <date and time>" (empty fields when unknown).
  static std::string GetHeader(CTalonClient& client, const std::string& user);
  // The newest limit entries (0: all), oldest first, one line each, every line ending in "\n".
  static std::string GetEventLog(unsigned limit);
};

}  // namespace Talon
