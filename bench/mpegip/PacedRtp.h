// What the MPEG-over-IP receive benchmarks share: a paced RTP sender on loopback (1316-byte
// payloads of seven packets, the first of a PID of the caller's carrying a 32-bit counter,
// sendmmsg in batches of 32), and the CPU and output of threads and outside programs read
// from /proc. Header-only.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "talon/CServerDataEngine.h"

extern char** environ;

namespace PacedRtp {

constexpr unsigned kPayload = 1316;
constexpr unsigned kRtpHeader = 12;
constexpr unsigned kBatch = 32;

inline uint64_t NowNs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_nsec);
}

// Sends to group:port at mbps (TS payload bits) for seconds, counterPid's packet first in
// each datagram; gives the datagrams sent.
inline uint64_t Send(const char* group, uint16_t port, uint16_t counterPid, double mbps, double seconds) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  in_addr loopback{};
  ::inet_pton(AF_INET, "127.0.0.1", &loopback);
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
  int bytes = 8 * 1024 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, group, &to.sin_addr);
  std::vector<unsigned char> buffers(kBatch * (kRtpHeader + kPayload), 0xFF);
  mmsghdr msgs[kBatch];
  iovec iov[kBatch];
  for (unsigned i = 0; i < kBatch; ++i) {
    unsigned char* b = &buffers[i * (kRtpHeader + kPayload)];
    for (unsigned k = 0; k < 7; ++k) {
      unsigned char* p = b + kRtpHeader + k * 188;
      const uint16_t pid = k == 0 ? counterPid : 0x1FFF;
      p[0] = 0x47;
      p[1] = static_cast<unsigned char>(pid >> 8);
      p[2] = static_cast<unsigned char>(pid);
      p[3] = 0x10;
    }
    iov[i].iov_base = b;
    iov[i].iov_len = kRtpHeader + kPayload;
    std::memset(&msgs[i], 0, sizeof msgs[i]);
    msgs[i].msg_hdr.msg_name = &to;
    msgs[i].msg_hdr.msg_namelen = sizeof to;
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  const double interval = kPayload * 8.0 / (mbps * 1e6) * 1e9;
  const uint64_t total = static_cast<uint64_t>(seconds * 1e9 / interval);
  const uint64_t start = NowNs();
  const uint64_t deadline = start + static_cast<uint64_t>(seconds * 1e9) + 500000000ull;
  uint64_t sent = 0;
  uint32_t counter = 0;
  while (sent < total && NowNs() < deadline) {
    uint64_t due = std::min<uint64_t>(static_cast<uint64_t>((NowNs() - start) / interval) + 1, total);
    if (due <= sent) {
      const uint64_t next = start + static_cast<uint64_t>((sent + 1) * interval);
      const uint64_t now = NowNs();
      if (next > now + 50000) {
        timespec pause{0, static_cast<long>(next - now - 20000)};
        nanosleep(&pause, nullptr);
      }
      continue;
    }
    const unsigned n = static_cast<unsigned>(std::min<uint64_t>(due - sent, kBatch));
    for (unsigned i = 0; i < n; ++i) {
      unsigned char* b = &buffers[i * (kRtpHeader + kPayload)];
      const uint16_t sequence = static_cast<uint16_t>(sent + i);
      b[0] = 0x80;
      b[1] = 33;
      b[2] = static_cast<unsigned char>(sequence >> 8);
      b[3] = static_cast<unsigned char>(sequence);
      std::memcpy(b + kRtpHeader + 4, &counter, sizeof counter);
      ++counter;
      for (unsigned k = 0; k < 7; ++k) {
        unsigned char* p = b + kRtpHeader + k * 188;
        p[3] = static_cast<unsigned char>(0x10 | (sequence & 0x0F));
      }
    }
    const int done = ::sendmmsg(fd, msgs, n, 0);
    if (done > 0) sent += static_cast<uint64_t>(done);
  }
  ::close(fd);
  return sent;
}

inline std::vector<std::string> StatFields(const std::string& path) {
  std::ifstream f(path);
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return fields;
  size_t at = close + 2;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return fields;
}

// CPU seconds (user + system) of a /proc stat file.
inline double Cpu(const std::string& statPath) {
  const std::vector<std::string> f = StatFields(statPath);
  if (f.size() < 13) return 0;
  return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The stat file of this process's thread of that name.
inline std::string ThreadStat(const std::string& name) {
  DIR* dir = ::opendir("/proc/self/task");
  std::string found;
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    if (e->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(base + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) found = base + "/stat";
  }
  if (dir) ::closedir(dir);
  return found;
}

inline uint64_t WrittenBytes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// An outside program, its standard streams on /dev/null; -1 when it cannot start.
inline pid_t Spawn(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status;
  ::waitpid(pid, &status, 0);
}

inline bool Have(const char* program) {
  const pid_t pid = Spawn({"sh", "-c", std::string("command -v ") + program});
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The command line both benchmarks take: --full (60 s per cell unless told) and --seconds N.
inline void ParseArgs(int argc, char** argv, bool& full, double& seconds) {
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--full") {
      full = true;
      seconds = 60;
    }
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
}

// Moves the process into a network namespace of its own with multicast on loopback, where
// eth0 is loopback (simulated); false, said on stdout, when refused.
inline bool EnterLoopbackNamespace(const char* program) {
  std::string why;
  if (!SysEnv::Testing::EnterFreshNetNamespace(&why)) {
    std::printf("%s: skipped, no network namespace (%s)\n", program, why.c_str());
    return false;
  }
  SysEnv::Testing::RunCommand({"ip", "link", "set", "lo", "multicast", "on"});
  SysEnv::Testing::RunCommand({"ip", "route", "add", "224.0.0.0/4", "dev", "lo"});
  SysEnv::SetSimulated(true);
  return true;
}

// eth0 at 127.0.0.1 with its link up, as the receivers find it in the unit's lists.
inline void AddLoopbackEth0(Talon::CServerDataEngine& engine) {
  engine.CreateList("NetworkAdapter", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  engine.CreateList("NetworkConnector", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
  Talon::CParam adapter(Talon::PARAM_OBJECT);
  adapter["networkadapterName"] = "eth0";
  adapter["networkadapterIndex"] = 0;
  adapter["networkadapterIpAddress"] = "127.0.0.1";
  engine.InsertRow("NetworkAdapter", Talon::COid(0), Talon::COid(".1"), adapter, Talon::CParam(), Talon::CParam());
  Talon::CParam link(Talon::PARAM_OBJECT);
  link["networkconnectorLinkStatus"] = "2";
  engine.InsertRow("NetworkConnector", Talon::COid(0), Talon::COid(".1"), link, Talon::CParam(), Talon::CParam());
}

}  // namespace PacedRtp
