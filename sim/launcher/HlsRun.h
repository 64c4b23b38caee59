// The HLS run (--hls): an origin where the run's senders run (nginx on a free loopback port
// serving what ffmpeg's HLS muxer writes live from the run's stream: its first video and
// audio as two variants under a master playlist); the unit's HLS input on eth0 pulls the
// master, becomes the primary source, publishes its variants as rows, and plays the first.
// Show prints what a framework client reads; with check it passes when the input reads
// (hlsrxConnectionState 7), the input row is in sync, the SoC's group carries the origin's
// PIDs and no HLS condition is raised; then the origin stops and the sync-loss condition is
// raised and logged.
// The push run (--hls-push, on the unit's own network): the web server's push locations
// (web/nginx/hls-push.conf.in) listen on eth0's address, port 80; the input is set to push
// mode, and ffmpeg on eth0's wire pushes the run's stream by PUT to the URL the input
// publishes in hlsrxProfile. The check also counts the pushed folder's files and, once the
// pusher stops, wants state 8 (end of reading) and the folder emptied.
// Threads: the caller's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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

  // The web server's push server block for SERVER_EXTRA; empty when the file is missing.
  static std::string PushServerExtra(const std::string& templateFile, const std::string& address,
                                     const std::string& media);
  // address: eth0's, given to the unit first as a user would.
  bool ConfigurePush(Talon::CTalonClient& client, const std::string& address, std::string& error);
  // spawnOnWire starts a program on eth0's wire.
  bool StartPusher(const std::string& file, const std::function<pid_t(const std::vector<std::string>&)>& spawnOnWire,
                   std::string& error);
  bool ShowPush(Talon::CTalonClient& client, const std::string& root, const std::function<std::string()>& socGroup,
                bool check);

 private:
  pid_t m_Nginx = -1;
  pid_t m_Ffmpeg = -1;
  std::string m_PushUrl;
  uint16_t m_Port = 0;
  std::string m_Folder;
};

}  // namespace Launcher
