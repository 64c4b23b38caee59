// The Zixi run (--zixi): two srt-live-transmit listeners on 127.0.0.1, fed by one ffmpeg
// playing the run's stream in real time, are remotes 1 and 2 of the unit's Zixi input (the
// stand-in carries Zixi over SRT), with AES-128 under a 32-character key drawn for the run
// and SRT's FEC packet filter. The input becomes the primary source, enabled, on eth0 (given
// 127.0.0.1 through the framework, as the SRT run does).
// Run prints the input's statistics; with check it passes when the input is connected
// (zixiinputConnectionState 3) to remote 1 with growing counts, the SoC's group receives,
// no log holds the key; then remote 1 is killed and remote 2 must carry the stream; then
// both stop and the connection condition must be raised and logged. Before the failover demo
// (demo) the peers stay up: the demo stops them and starts them again on the same ports
// (RestartPeers).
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

class ZixiRun {
 public:
  ~ZixiRun() { StopPeers(); }

  bool Run(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check,
           const std::function<std::string()>& socGroup, bool demo = false);
  void StopPeers();
  // Both listeners and their feed again; false with a reason.
  bool RestartPeers(std::string& error);

 private:
  bool Start(Talon::CTalonClient& client, const std::string& file, std::string& error);
  bool StartPeers(const std::string& file, std::string& error);
  bool Show(Talon::CTalonClient& client, const std::string& root, bool check);
  bool CheckFailover(Talon::CTalonClient& client);
  bool CheckPeerLoss(Talon::CTalonClient& client, const std::string& root);

  pid_t m_Ffmpeg = -1;
  pid_t m_Listeners[2] = {-1, -1};
  uint16_t m_Ports[2] = {0, 0};
  std::string m_Key;
  std::string m_File;
};

}  // namespace Launcher
