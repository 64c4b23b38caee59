// Adapter-name mapping of the media layer (see NetAdapter.h).
#include "vireo/NetAdapter.h"

#include <net/if.h>

#include <cstdlib>
#include <cstring>

#include "sysenv/SysPath.h"

namespace Vireo {

namespace {
// Turns a configured adapter name into the one to open on this system. Resolve returns a valid
// name unchanged on real hardware; on the simulated board eth0 and eth1 become loopback unless the
// environment variable is "1", and unknown names give an empty string. IsLoopback, ResolveRaw and
// GetIndex build on Resolve, so they share its mapping.
bool SimNetIsReal() {
  const char* v = std::getenv(NetAdapter::kSimNetVariable);
  return v != nullptr && std::strcmp(v, "1") == 0;
}
}  // namespace

bool NetAdapter::IsValidName(const std::string& name) {
  // IFNAMSIZ counts the terminating null, so 15 characters is the longest name; a slash or ".."
  // could lead out of a directory when the name is put into a path.
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
         name.find("..") == std::string::npos && name.find('\0') == std::string::npos;
}

std::string NetAdapter::Resolve(const std::string& name, std::string* why) {
  if (!IsValidName(name)) {
    if (why) *why = "adapter name refused: \"" + name + "\"";
    return std::string();
  }
  if (!SysEnv::IsSimulated()) return name;
  if (name == "eth0" || name == "eth1") return SimNetIsReal() ? name : std::string(kLoopback);
  if (name == kLoopback) return name;
  if (why) *why = "adapter " + name + " does not exist on the simulated board";
  return std::string();
}

bool NetAdapter::IsLoopback(const std::string& name) { return Resolve(name) == kLoopback; }

std::string NetAdapter::ResolveRaw(const std::string& name, std::string* why) {
  std::string resolved = Resolve(name, why);
  if (resolved == kLoopback) {
    if (why) *why = "no raw access to adapter " + name + " on loopback";
    return std::string();
  }
  return resolved;
}

unsigned int NetAdapter::GetIndex(const std::string& name) {
  std::string resolved = Resolve(name);
  // 0 is no valid interface index, so it stands for a refused or absent adapter.
  return resolved.empty() ? 0 : if_nametoindex(resolved.c_str());
}

}  // namespace Vireo
