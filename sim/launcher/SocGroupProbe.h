// What reaches the A/V SoC's group (227.11.22.33:1234 on the SoC's interface, where plover
// joins): a receiver of the launcher's own beside plover's (both share the port) counts
// the bytes of each second and the PIDs seen, for the --streams status line, and the
// longest silence between two datagrams (the failover gap as the SoC sees it).
// On the simulated network the socket is made in the SoC's namespace (`inNamespace` runs
// the body there).
// Threads: Start/Stop and the readers on the launcher's thread; one receive thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Launcher {

class SocGroupProbe {
 public:
  SocGroupProbe() = default;
  ~SocGroupProbe() { Stop(); }
  SocGroupProbe(const SocGroupProbe&) = delete;
  SocGroupProbe& operator=(const SocGroupProbe&) = delete;

  typedef std::function<bool(const std::function<void()>&)> InNamespace_t;
  bool Start(const std::string& group, unsigned port, const std::string& interfaceAddress, std::string& error,
             const InNamespace_t& inNamespace = InNamespace_t());
  void Stop();
  // "<kbit/s> kbit/s, PIDs 0x0000 0x0100 ..." of the last whole second ("nothing" when none).
  std::string Summary();
  uint64_t Packets() const { return m_Packets.load(); }
  // The longest silence (ms) between two datagrams since the last call; starts afresh.
  uint64_t TakeLongestGapMs();
  // From now on keeps every packet of pid (none: -1); TakeKept hands them over in arrival order.
  void Keep(int pid);
  std::vector<uint8_t> TakeKept();

 private:
  void Loop();

  int m_Socket = -1;
  std::thread m_Thread;
  std::atomic<bool> m_Stop{false};
  std::atomic<uint64_t> m_Packets{0};
  std::mutex m_Lock;  // the second's figures below
  uint64_t m_Bytes = 0, m_LastBytes = 0;
  std::set<unsigned> m_Pids, m_LastPids;
  std::chrono::steady_clock::time_point m_LastArrival{};
  uint64_t m_LongestGapMs = 0;
  int m_KeepPid = -1;
  std::vector<uint8_t> m_Kept;
};

}  // namespace Launcher
