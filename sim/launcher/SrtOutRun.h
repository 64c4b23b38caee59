// The SRT output run (--srt-out): srt-live-transmit listens on a free port of 127.0.0.1 with
// a pass phrase drawn for the run (AES-128) and writes what it receives to
// <root>/sim/streams/srt-out.ts; eth0 is given 127.0.0.1 as --srt does, and one transaction
// makes the unit's SRT output on eth0 a caller to it, output type 2, state on. The stream
// sent is the FPGA's copy of the stream on air (on the simulated board the input stage's
// copy output, received by kestreld's copy receiver on the loopback mapping).
// Show prints the srtoutput statistics, outputBitrate and outputPresence; with check it
// passes when the output connects (state 3), its sent packets grow, presence is 1, the bit
// rate is within 10 % of the stream's, ffprobe finds the run's programs in the received
// file and no log holds the pass phrase; then the listener is stopped (state 2) and started
// again (connected, reconnections counted).
// Threads: the caller's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace Talon {
class CTalonClient;
}

namespace Launcher {

class SrtOutRun {
 public:
  ~SrtOutRun() { End(); }

  // Starts the listener, then writes the unit's settings; false with a reason in error.
  bool Configure(Talon::CTalonClient& client, const std::string& root, std::string& error);
  bool Show(Talon::CTalonClient& client, const std::string& root, const std::string& file, bool check);

 private:
  bool StartListener(std::string& error);
  void End();

  pid_t m_Listener = -1;
  uint16_t m_Port = 0;
  std::string m_Passphrase;
  std::string m_Output;  // the received file
};

}  // namespace Launcher
