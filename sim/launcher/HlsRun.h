// The HLS run (--hls): an origin where the run's senders run (nginx on a free loopback port
// serving what ffmpeg's HLS muxer writes live from the run's stream: its first video and
// audio as two variants under a master playlist); the unit's HLS input on eth0 pulls the
// master, becomes the primary source, publishes its variants as rows, and plays the first.
// Show prints what a framework client reads; with check it passes when the input reads
// (hlsrxConnectionState 7), the input row is in sync, the SoC's group carries the origin's
// PIDs and no HLS condition is raised; then the origin stops and the sync-loss condition is
// raised and logged.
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

class HlsRun {
 public:
  ~HlsRun() { StopOrigin(); }

  bool StartOrigin(const std::string& file, const std::string& root, std::string& error);
  void StopOrigin();
  // The unit's settings for the run; false with a reason in error.
  bool Configure(Talon::CTalonClient& client, std::string& error);
  // socGroup: the summary of what reaches the SoC's group ("... PIDs 0x0100 ...").
  bool Show(Talon::CTalonClient& client, const std::string& root, const std::function<std::string()>& socGroup,
            bool check);
  std::string MasterUrl() const;

 private:
  pid_t m_Nginx = -1;
  pid_t m_Ffmpeg = -1;
  uint16_t m_Port = 0;
  std::string m_Folder;
};

}  // namespace Launcher
