// What reaches the A/V SoC's group (227.11.22.33:1234 on the SoC's interface, where plover
// joins): a receiver of the launcher's own beside plover's (both share the port) counts
// the bytes of each second and the PIDs seen, for the --streams status line.
// Threads: Start/Stop and the readers on the launcher's thread; one receive thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace Launcher {

class SocGroupProbe {
 public:
  SocGroupProbe() = default;
  ~SocGroupProbe() { Stop(); }
  SocGroupProbe(const SocGroupProbe&) = delete;
  SocGroupProbe& operator=(const SocGroupProbe&) = delete;

  bool Start(const std::string& group, unsigned port, const std::string& interfaceAddress, std::string& error);
  void Stop();
  // "<kbit/s> kbit/s, PIDs 0x0000 0x0100 ..." of the last whole second ("nothing" when none).
  std::string Summary();
  uint64_t Packets() const { return m_Packets.load(); }

 private:
  void Loop();

  int m_Socket = -1;
  std::thread m_Thread;
  std::atomic<bool> m_Stop{false};
  std::atomic<uint64_t> m_Packets{0};
  std::mutex m_Lock;  // the second's figures below
  uint64_t m_Bytes = 0, m_LastBytes = 0;
  std::set<unsigned> m_Pids, m_LastPids;
};

}  // namespace Launcher
