// Test support: starts a program of ours in the background with KESTREL_ROOT set to a
// test's root (the rest of the environment as it is), argv-style. Header-only; for tests.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>  // environ

namespace SysEnv {
namespace Testing {

// The started process's id, or -1 when it could not be started.
inline pid_t SpawnInRoot(const std::vector<std::string>& args, const std::string& root) {
  if (args.empty()) return -1;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "KESTREL_ROOT=", 13) != 0) env.push_back(*e);
  env.push_back("KESTREL_ROOT=" + root);
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) == 0 ? pid : -1;
}

}  // namespace Testing
}  // namespace SysEnv
