// Test support: whether an outside program (ffmpeg, tshark, srt-live-transmit...) can be
// run, so a test that needs it skips on a machine without it. Looks along PATH as exec
// does; no shell. Header-only; for tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace SysEnv {
namespace Testing {

// The path exec would run for name ("" when there is none); spawning by path needs it.
inline std::string ProgramPath(const std::string& name) {
  if (name.empty()) return std::string();
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    if (::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    start = end + 1;
  }
  return std::string();
}

inline bool HaveProgram(const std::string& name) { return !ProgramPath(name).empty(); }

}  // namespace Testing
}  // namespace SysEnv
