// The RTMP run (--rtmp): nginx with its RTMP module listens on a free port of 127.0.0.1 with
// a "live" application, ffmpeg publishes the run stream's H.264/AAC program to it in real
// time (from an FLV copy made once beside the stream file), and the unit's RTMP input becomes the primary source, playing that stream on eth0
// (the loopback mapping on the simulated board). nginx runs under "<root>/var/rtmp" with
// the module loaded by absolute path (-p moves relative ones).
// Show prints the input's status and the status lists of what it re-multiplexed; with check
// it passes when the input is in sync within 15 s at a rate within 20 % of the publisher's
// and the SoC's group receives PIDs 256 and 257; then the publisher stops (sync 2, rate 0,
// the not-present condition raised and logged) and starts again (sync 1 within 15 s).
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

class RtmpRun {
 public:
  static constexpr const char* kModule = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

  ~RtmpRun() { StopAll(); }

  // nginx and the publisher; false with a reason in error.
  bool StartServer(const std::string& root, std::string& error);
  bool StartPublisher(const std::string& file, std::string& error);
  void StopPublisher();
  void StopAll();
  // The unit's settings for the run.
  bool Configure(Talon::CTalonClient& client, std::string& error);
  // socGroup: the summary of what reaches the SoC's group ("... PIDs 0x0100 ...").
  bool Show(Talon::CTalonClient& client, const std::string& root, bool check,
            const std::function<std::string()>& socGroup);
  std::string Url() const;

 private:
  pid_t m_Nginx = -1;
  pid_t m_Publisher = -1;
  uint16_t m_Port = 0;
  std::string m_File;
  uint64_t m_PublisherRate = 0;  // bit/s of the FLV stream the publisher sends
};

}  // namespace Launcher
