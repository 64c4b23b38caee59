// The run's baseband side: an HDMI source plugged into the IT6801's port 0 (the SDI
// output's source) and into the splitter's RX with a sink on TX1, before kestreld starts;
// once it runs, the SDI output's and the splitter's variables read through a framework
// client. With the A/V stream playing, the check reads the SDI clock back and requires the
// published raster and the measured clock to be those the decoded format calls for.
#pragma once

#include <string>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

class SdiRun {
 public:
  static constexpr const char* kDefaultHdmi = "1920x1080p60";

  // format: "1920x1080p60" and the like, or "none" (nothing plugged).
  static bool PlugHdmi(const std::string& format, std::string& error);
  // Prints the groups; false when a required value is missing (always true unless check).
  static bool Show(Talon::CTalonClient& client, const std::string& hdmi, bool checkFormat, bool check);
};

}  // namespace Launcher
