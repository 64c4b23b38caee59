// The ZLTP run (--zltp): zltp-peer serves the run's stream (ffmpeg plays it in real time
// into the peer's UDP feed) on 127.0.0.1, taking one session after another, with AES-128
// under a 12-character key drawn for the run and the unit's serial number as the client
// identifier it accepts. The unit's ZLTP input becomes the primary source, enabled, calling
// the peer from eth0 (given 127.0.0.1 through the framework, as the SRT run does) with
// authorization and the same key.
// Show prints the input's statistics as a framework client reads them; with check it
// passes when the input is connected (zltpinputConnectionState 3) and its received packets
// grow, no log of the unit holds the key, and, once the peer is stopped, the connection
// condition is raised and logged. Before the failover demo (demo) the peer stays up: the
// demo stops it and starts it again on the same port (RestartPeer).
// Threads: the caller's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

class ZltpRun {
 public:
  ~ZltpRun() { StopPeer(); }

  // The whole run: Start, Show, and with check the SoC's group (socGroup() answers what it
  // receives, "nothing" when silent) and CheckPeerLoss, unless the demo follows. False when
  // anything failed.
  bool Run(Talon::CTalonClient& client, const std::string& build, const std::string& root, const std::string& file,
           bool check, const std::function<std::string()>& socGroup, bool demo = false);

  // Starts the peer and the sender, then writes the unit's settings; false with a reason.
  bool Start(Talon::CTalonClient& client, const std::string& build, const std::string& root, const std::string& file,
             std::string& error);
  void StopPeer();
  // The peer and its feed again, on the port the unit calls; false with a reason.
  bool RestartPeer(std::string& error);
  bool Show(Talon::CTalonClient& client, const std::string& root, bool check);
  // Stops the peer: the connection condition must be raised and logged.
  bool CheckPeerLoss(Talon::CTalonClient& client, const std::string& root);

 private:
  bool StartPeer(const std::string& build, const std::string& root, const std::string& serial, const std::string& file,
                 std::string& error);

  pid_t m_Ffmpeg = -1;
  pid_t m_Peer = -1;
  uint16_t m_PeerPort = 0;
  std::string m_Key;
  std::string m_Build, m_Root, m_Serial, m_File;  // what RestartPeer needs
};

}  // namespace Launcher
