// The stream into the A/V SoC's player on a PC: a transport-stream file sent by ffmpeg,
// paced at its rate and looping, to the internal group 227.11.22.33:1234 on the SoC's
// internal interface (its library's "decbridge.interface"), with TTL 0 so that it never
// leaves the host. It stands in for the FPGA's internal transmit port; the board's capture
// block then reads the same group, so the tables, the selection and plover see the same
// packets. One sender per group: it runs only when the run asks for it (--av-stream).
// Threads: the launcher's.
#pragma once

#include <sys/types.h>

#include <string>

namespace Launcher {

class AvFeed {
 public:
  static constexpr const char* kGroup = "227.11.22.33";
  static constexpr unsigned kPort = 1234;
  // The board's stream source that reads the group.
  static std::string BoardSpec() { return std::string("udp ") + kGroup + ":" + std::to_string(kPort); }

  AvFeed() = default;
  ~AvFeed() { Stop(); }
  AvFeed(const AvFeed&) = delete;
  AvFeed& operator=(const AvFeed&) = delete;

  // Starts ffmpeg on the file, sending from the interface address; false with a reason.
  bool Start(const std::string& file, const std::string& interfaceAddress, std::string& error);
  // SIGTERM, then waits (SIGKILL after 5 s).
  void Stop();
  // False once ffmpeg ended by itself.
  bool Running();

 private:
  pid_t m_Pid = -1;
};

}  // namespace Launcher
