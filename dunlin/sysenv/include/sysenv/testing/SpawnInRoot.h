// Test support: starts a program of ours in the background with KESTREL_ROOT set to a
// test's root (the rest of the environment as it is), argv-style, optionally with its
// standard output and error in files. Header-only; for tests and the simulated board's
// launcher.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>  // environ

namespace SysEnv {
namespace Testing {

// A file's whole text ("" when it cannot be read): what a spawned program wrote.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The started process's id, or -1 when it could not be started. When stdoutPath or
// stderrPath is given, that stream goes to the file (created or truncated), so a test reads
// exactly what the program wrote; the same path for both gives one file in writing order.
// env: "NAME=value" sets NAME, a bare "NAME" removes it from what the program inherits.
inline pid_t SpawnInRoot(const std::vector<std::string>& args, const std::string& root,
                         const std::string& stdoutPath = std::string(),
                         const std::string& stderrPath = std::string(),
                         const std::vector<std::string>& env = {}) {
  if (args.empty()) return -1;
  std::vector<std::string> names{"KESTREL_ROOT"};
  for (const std::string& e : env) names.push_back(e.substr(0, e.find('=')));
  std::vector<std::string> vars;
  for (char** e = environ; *e; ++e) {
    const std::string var = *e;
    const std::string name = var.substr(0, var.find('='));
    bool replaced = false;
    for (const std::string& n : names) replaced = replaced || n == name;
    if (!replaced) vars.push_back(var);
  }
  vars.push_back("KESTREL_ROOT=" + root);
  for (const std::string& e : env)
    if (e.find('=') != std::string::npos) vars.push_back(e);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : vars) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const int flags = O_WRONLY | O_CREAT | O_TRUNC;
  if (!stdoutPath.empty()) posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), flags, 0600);
  if (!stderrPath.empty() && stderrPath == stdoutPath)
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  else if (!stderrPath.empty())
    posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), flags, 0600);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Polls the predicate every 2 ms until it holds (true) or ms milliseconds passed (false).
template <typename Predicate>
bool WaitUntil(Predicate predicate, int ms = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Waits for a started process to end by itself: its exit status, or -1 (killed) when it
// does not end within ms milliseconds or ends on a signal.
inline int WaitSpawned(pid_t pid, int ms = 5000) {
  if (pid <= 0) return -1;
  int status = 0;
  if (!WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms)) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// What a program of ours did when run to its end: exit status (-1 when killed or not
// started) and everything it wrote.
struct RunResult {
  int status;
  std::string out, err;
};

// Runs a program in the root to its end (killed after ms milliseconds), its output
// captured in the root's "out" and "err" files.
inline RunResult RunInRoot(const std::vector<std::string>& args, const std::string& root, int ms = 30000) {
  const pid_t pid = SpawnInRoot(args, root, root + "/out", root + "/err");
  RunResult r;
  r.status = WaitSpawned(pid, ms);
  r.out = Slurp(root + "/out");
  r.err = Slurp(root + "/err");
  return r;
}

// SIGTERM, then WaitSpawned.
inline int StopSpawned(pid_t pid, int ms = 5000) {
  if (pid <= 0) return -1;
  kill(pid, SIGTERM);
  return WaitSpawned(pid, ms);
}

}  // namespace Testing
}  // namespace SysEnv
