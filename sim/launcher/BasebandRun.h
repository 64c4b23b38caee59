// The baseband run (--baseband-inputs): before kestreld starts, the run's board lookup fits
// the ASI input and the 8VSB tuner, and on a unit without the SDI output (--unit reduced)
// the HDMI input; the RF signal plays an 8VSB carrier on channel 15 and, there, a 1920x1080p60
// source is on the HDMI receiver's port 0. Once the unit runs, Show tunes channel 15 and walks
// the backup source through 8VSB (.3), HDMI (.4, reduced unit) and, with --streams, ASI (.1,
// with a manual switchover to it and back, as ASI reports only while on air), printing each
// input's group as a framework client reads it. With check it passes when the tuner locks at
// 479,000,000 Hz, the HDMI input locks on format 31 and the ASI input locks while on air.
// Threads: the caller's.
#pragma once

#include <string>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

class BasebandRun {
 public:
  static constexpr unsigned kChannel = 15;
  static constexpr unsigned kChannelHz = 479000000;

  static bool Prepare(const std::string& root, bool hdmiInput, std::string& error);
  static bool Show(Talon::CTalonClient& client, bool hdmiInput, bool asi, bool check);
};

}  // namespace Launcher
