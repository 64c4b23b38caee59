// The event log as text (see CLogActions.h).
#include "talon/CLogActions.h"

#include <deque>
#include <fstream>

#include "talon/CTalonClient.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

// Turns the event log into plain text: one method builds a header line from variables read through
// the client, the other joins the rotated file and the current one.
std::string CLogActions::GetHeader(CTalonClient& client, const std::string& user) {
  auto read = [&](const char* label) { return client.ReadVar(user, label, COid(0), true).Val().ToString(); };
  return "Unit: " + read("unitSerialNumber") + "  Product: " + read("updateProductId") + "  Time: " + read("datetimeNow");
}

std::string CLogActions::GetEventLog(unsigned limit) {
  std::string path = ResolvePath(EVENT_LOG_FILE);
  std::deque<std::string> lines;
  // The rotated file holds the older lines, so it is read first.
  for (const std::string& file : {path + ".1", path}) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
      // With limit 2 and lines a, b, c, the third push drops a; 0 keeps all lines.
      if (limit != 0 && lines.size() > limit) lines.pop_front();
    }
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

}  // namespace Talon
