// What both package-transfer benchmarks share: a 64 MiB package in a temporary folder, a
// free loopback port, socat as the peer (spawned, waited for, its listening socket seen in
// /proc/net/tcp) and a monotonic stopwatch.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "sysenv/testing/LoopbackPort.h"

// Gives the sender and receiver benchmarks one way to move the package through socat and to time
// it. A Workspace is made first and outlives the transfers that read its file. SocatListen returns
// once the port listens, so SocatSend or the code under test can connect at once. Wait then
// collects the spawned processes, and Seconds and MBps turn the elapsed time into a rate.
extern char** environ;

namespace UpgradeBench {

constexpr size_t kPackageBytes = 64u << 20;

inline double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }
inline double MBps(double seconds) { return kPackageBytes / 1e6 / seconds; }

// Calls ready() before looking at the deadline, so a condition that already holds succeeds even
// with ms at 0. The 200 microsecond sleep between checks limits how finely a caller can time the
// event.
inline bool WaitUntil(const std::function<bool()>& ready, int ms = 120000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

inline unsigned short FreePort() { return SysEnv::Testing::FreeLoopbackPort(); }

inline bool Listening(unsigned short port) {
  char wanted[32];
  // The kernel lists ports in hexadecimal, and 0A is the LISTEN state: port 8080 is looked for as
  // ":1F90 00000000:0000 0A".
  std::snprintf(wanted, sizeof wanted, ":%04X 00000000:0000 0A", port);
  std::ifstream in("/proc/net/tcp");
  std::stringstream s;
  s << in.rdbuf();
  return s.str().find(wanted) != std::string::npos;
}

inline pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

inline int Wait(pid_t pid) {
  int status = 0;
  // The -1 of a failed Spawn must not reach waitpid, where it would mean any child.
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// socat taking one connection on the port into target (a file, or /dev/null).
inline pid_t SocatListen(unsigned short port, const std::string& target) {
  const pid_t pid = Spawn({"socat", "-u", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                           target == "/dev/null" ? "OPEN:/dev/null" : "OPEN:" + target + ",creat,trunc"});
  WaitUntil([&] { return Listening(port); }, 10000);
  return pid;
}

inline pid_t SocatSend(const std::string& file, unsigned short port) {
  return Spawn({"socat", "-u", "FILE:" + file, "TCP:127.0.0.1:" + std::to_string(port)});
}

// A temporary folder with the package (not compressible, not all alike).
class Workspace {
 public:
  Workspace() {
    char dir[] = "/tmp/upbenchXXXXXX";
    if (mkdtemp(dir)) m_dir = dir;
    std::vector<uint64_t> data(kPackageBytes / 8);
    // Xorshift needs a non-zero start: from zero it would produce nothing but zeros.
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (uint64_t& v : data) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    std::ofstream(Package(), std::ios::binary).write(reinterpret_cast<const char*>(data.data()), kPackageBytes);
  }
  ~Workspace() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
  }
  const std::string& Dir() const { return m_dir; }
  std::string Package() const { return m_dir + "/update.zip"; }

 private:
  std::string m_dir;
};

}  // namespace UpgradeBench
