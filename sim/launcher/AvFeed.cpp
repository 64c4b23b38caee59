/*
 * Keeps at most one ffmpeg child that sends a file to the multicast group. m_Pid is the only
 * state: above 0 it names a child not yet reaped, and -1 means none. Start, Running and Stop each
 * bring it back to -1 once the child is gone, so a stale pid is not signalled.
 */
#include "AvFeed.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ChildSpawn.h"

extern char** environ;

namespace Launcher {

bool AvFeed::Start(const std::string& file, const std::string& interfaceAddress, std::string& error) {
  Stop();
  if (access(file.c_str(), R_OK) != 0) {
    error = "cannot read " + file;
    return false;
  }
  const std::string url = std::string("udp://") + kGroup + ":" + std::to_string(kPort) +
                          "?pkt_size=1316&ttl=0&localaddr=" + interfaceAddress;
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re",
                                   "-stream_loop", "-1", "-i", file, "-map", "0", "-c", "copy", "-f", "mpegts", url};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn has returned.
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  InitChildAttributes(attr);
  // posix_spawnp returns the error number itself, which is why strerror takes rc and not errno.
  const int rc = posix_spawnp(&m_Pid, "ffmpeg", nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    m_Pid = -1;
    error = std::string("cannot start ffmpeg: ") + std::strerror(rc);
    return false;
  }
  return true;
}

bool AvFeed::Running() {
  if (m_Pid <= 0) return false;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs; getting the pid back means it ended
  // and is now reaped.
  if (waitpid(m_Pid, &status, WNOHANG) != m_Pid) return true;
  m_Pid = -1;
  return false;
}

void AvFeed::Stop() {
  if (m_Pid <= 0) return;
  kill(m_Pid, SIGTERM);
  int status = 0;
  // 500 tries of 10 ms make the 5 s of grace before SIGKILL.
  for (int i = 0; i < 500; ++i) {
    if (waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
      m_Pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(m_Pid, SIGKILL);
  waitpid(m_Pid, &status, 0);
  m_Pid = -1;
}

}  // namespace Launcher
