// Where the framework server listens for clients: a local stream socket (mode 0600) at
// "/var/run/talon/talon.sock" under the path root, or at TALON_SOCKET from the
// environment when set (a path used as given).
#pragma once

#include <string>

namespace Talon {

// The socket's system path (before the path root), or TALON_SOCKET.
std::string TalonSocketPath();
// TalonSocketPath() resolved for opening (ResolvePath).
std::string ResolvedTalonSocketPath();
// SysEnv::Path(path), except that a path already under the current root is kept as is, so
// a caller's resolved path is never prefixed twice.
std::string ResolvePath(const std::string& path);

}  // namespace Talon
