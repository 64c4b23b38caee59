// Prepares a path root for a run of the appliance on the simulated board: the simulated
// unit's files, the board's device nodes and sysfs entries (FPGA window, I2C buses, clock,
// PHYs, net interfaces with the internal virtual interface up as after boot), and log
// configuration that writes the logs of kestreld and uigate to "<root>/var/log/<program>.log",
// and the software image of the main board's FPGA-attached subsystem.
// Existing register and chip contents and saved settings are kept between runs.
#pragma once

#include <string>

namespace Launcher {

enum Unit_e { UNIT_FULL, UNIT_REDUCED };

// False with a reason in error. The path root (SysEnv) must already be root.
bool PrepareRoot(const std::string& root, Unit_e unit, std::string& error);

// The log file of a program under the root.
std::string LogFile(const std::string& root, const std::string& program);

}  // namespace Launcher
