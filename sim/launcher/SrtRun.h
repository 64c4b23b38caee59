// The SRT run (--srt): the unit's SRT input becomes the primary source, enabled, a listener
// on a free port of eth0's address, and a sender calls it: ffmpeg plays the run's stream in
// real time into srt-live-transmit, the caller. On the simulated board eth0 is loopback, so
// eth0 is first given the address 127.0.0.1 through the framework, as a user would set it
// (the host's interfaces are not touched: the board answers the commands). The link is
// encrypted with a pass phrase drawn for the run.
// Show prints the input's statistics as a framework client reads them; with check it
// passes when the input is connected (srtinputConnectionState 3) and its received packets
// grow, the link is secured, no log of the unit holds the pass phrase, and, once the sender
// is stopped, the connection condition is raised and logged.
// Threads: the caller's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

class SrtRun {
 public:
  static constexpr const char* kAddress = "127.0.0.1";

  ~SrtRun() { StopSender(); }

  // The unit's settings for the run; false with a reason in error.
  bool Configure(Talon::CTalonClient& client, std::string& error);
  bool StartSender(const std::string& file, std::string& error);
  void StopSender();
  bool Show(Talon::CTalonClient& client, const std::string& root, bool check);
  uint16_t Port() const { return m_Port; }

 private:
  pid_t m_Ffmpeg = -1;
  pid_t m_Transmit = -1;
  uint16_t m_Port = 0;
  std::string m_Passphrase;
};

}  // namespace Launcher
