// The board tools as the unit's start-up scripts run them before kestreld: boardprobe
// reads the board EEPROM into the system configuration file, fabload loads the software of
// the FPGA-attached subsystems. On the simulated board an erased EEPROM is first programmed
// from the unit's description (the configuration file the unit's files install), as at
// manufacture, so kestreld reads what the EEPROM holds. Each tool runs as a process in the
// root (KESTREL_SIMULATED=1), its output appended to "<root>/var/log/<tool>.log".
// Main thread of the launcher.
#pragma once

#include <string>

namespace Launcher {

// Runs the tools; prints what they did. True when both ended with status 0, the
// configuration boardprobe wrote equals the description and fabload's load was verified.
bool RunBoardTools(const std::string& root, const std::string& build);

}  // namespace Launcher
