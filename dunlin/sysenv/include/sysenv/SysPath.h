// Path root of the system.
//
// Every absolute path the programs use ("/var/config/...", "/dev/...", "/tmp/...",
// "/sys/...") is resolved with SysEnv::Path() just before it is opened, so that a PC run
// or a test can place the whole file system of the unit in a directory of its own.
//
//   std::string dev = SysEnv::Path("/dev/ttyUL0");   // "<root>/dev/ttyUL0"
//
// The root comes from the environment variable KESTREL_ROOT (unset or empty: "/", the
// real unit). Tests may change it with SetRoot(). Relative paths are returned unchanged.
// Thread-safe; the root is read under a lock and copied.
#pragma once

#include <string>

namespace SysEnv {

// The environment variable naming the root directory.
constexpr const char* kRootVariable = "KESTREL_ROOT";
// The environment variable that marks a run on the simulated board ("1").
constexpr const char* kSimulatedVariable = "KESTREL_SIMULATED";

// The current root, without a trailing '/' ("" for the real root "/").
std::string Root();

// Replaces the root (tests). "" or "/" selects the real root.
void SetRoot(const std::string& root);

// Resolves an absolute system path under the root; relative paths are returned as given.
std::string Path(const std::string& systemPath);

// True on the simulated board: KESTREL_SIMULATED is "1", or SetSimulated(true) was called.
bool IsSimulated();
void SetSimulated(bool simulated);

}  // namespace SysEnv
