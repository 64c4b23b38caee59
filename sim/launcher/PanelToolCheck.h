// The panel tool beside kestreld on the hub: part of the start check.
#pragma once

#include <string>

namespace Launcher {

// Runs "panelctl -a" (expects the model's slot id) and "panelctl -n -x 0 -y 3 <text>"
// (expects the text in row 3 of the panel model's status); prints what it saw.
bool CheckPanelTool(const std::string& root, const std::string& build);

}  // namespace Launcher
