// Socket location and path resolution of the framework (see TalonSocketPath.h).
#include "talon/TalonSocketPath.h"

#include <cstdlib>

#include "sysenv/SysPath.h"

namespace Talon {

std::string TalonSocketPath() {
  const char* env = std::getenv("TALON_SOCKET");
  if (env != nullptr && *env != '\0') return env;
  return "/var/run/talon/talon.sock";
}

std::string ResolvedTalonSocketPath() {
  const char* env = std::getenv("TALON_SOCKET");
  // An explicit TALON_SOCKET is returned as given; only the default goes through ResolvePath.
  if (env != nullptr && *env != '\0') return env;
  return ResolvePath(TalonSocketPath());
}

std::string ResolvePath(const std::string& path) {
  std::string root = SysEnv::Root();
  // The added slash ends the match at a path component: with root /tmp/r, /tmp/r/a comes back
  // unchanged, while /tmp/rx/a goes on to SysEnv::Path.
  if (!root.empty() && path.compare(0, root.size() + 1, root + "/") == 0) return path;
  return SysEnv::Path(path);
}

}  // namespace Talon
