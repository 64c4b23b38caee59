// Small tools of the launcher's input runs (SRT, HLS): a framework client's reads, waits,
// counts in the unit's logs, and peers started in a process group of their own and ended
// in order. Header-only. Threads: the caller's.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "AdapterRow.h"
#include "ChildSpawn.h"
#include "talon/CTalonClient.h"

extern char** environ;

namespace Launcher {
namespace RunTools {

inline std::string Read(Talon::CTalonClient& client, const std::string& label, const std::string& inst) {
  Talon::CRet r = client.ReadValue(label, inst);
  return r.Success() ? r.Val().ToString() : std::string();
}

inline uint64_t ReadNumber(Talon::CTalonClient& client, const std::string& label, const std::string& inst) {
  return std::strtoull(Read(client, label, inst).c_str(), nullptr, 10);
}

inline bool WaitFor(const std::function<bool()>& ready, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

inline size_t CountInFile(const std::string& path, const std::string& text) {
  std::ifstream in(path);
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

// A peer found on PATH, its standard input and output on in and out (-1: the launcher's).
inline pid_t SpawnWith(std::vector<std::string> args, int in, int out) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawnattr_t attr;
  InitChildAttributes(attr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::fprintf(stderr, "kestrel-sim: cannot start %s: %s\n", argv[0], std::strerror(rc));
    return -1;
  }
  return pid;
}

// Gives the adapter named name (eth0) a static address through the framework, as a user
// sets it (the board answers the commands; the host is not touched). Its row instance, or
// empty with a reason in error.
inline std::string SetAdapterAddress(Talon::CTalonClient& client, const std::string& name, const std::string& address,
                                     const std::string& mask, std::string& error) {
  const char* const user = "talon.uigate";
  const std::string instance = AdapterInstance(client, user, name);
  if (instance.empty()) {
    error = "the unit has no adapter " + name;
    return instance;
  }
  const std::pair<std::string, std::string> ops[] = {{"networkadapterModeNew", "2"},
                                                     {"networkadapterIpAddressNew", address},
                                                     {"networkadapterSubnetMaskNew", mask},
                                                     {"networkadapterGatewayNew", ""},
                                                     {"networkadapterApplyNew", "1"}};
  for (const auto& op : ops) {
    Talon::CRet r = client.SendOp(user, op.first, Talon::COid(instance), op.second);
    if (!r.Success()) {
      error = "cannot write " + op.first + ": " + r.Msg();
      return std::string();
    }
  }
  return instance;
}

// SIGTERM, up to 5 s, then SIGKILL; reaped.
inline void End(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) != pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  pid = -1;
}

}  // namespace RunTools
}  // namespace Launcher
