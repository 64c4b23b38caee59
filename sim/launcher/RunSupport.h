// What the launcher's protocol runs (SrtRun, RtmpRun) share: their senders and servers as
// children of the launcher, and the waits and log counts of their checks.
// Threads: the caller's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace Launcher {

// True once ready() holds, polled every 100 ms; false after ms.
bool WaitFor(const std::function<bool()>& ready, int ms);
// Lines of the file that hold text.
size_t CountInFile(const std::string& path, const std::string& text);
// A child in a process group of its own, found on PATH; in and out (>= 0) become its
// standard input and output. -1 (with a line on the console) when it cannot start.
pid_t SpawnWith(std::vector<std::string> args, int in, int out);
// SIGTERM, up to 5 s, then SIGKILL; pid becomes -1.
void End(pid_t& pid);

}  // namespace Launcher
