// The one place where the layer turns an adapter name of the system ("eth0", "eth1") into
// the interface it opens: the socket input, the MAC and ARP helpers and the raw plug-ins all
// go through it.
//
// On the unit the name is the interface. On the simulated board (SysEnv::IsSimulated) eth0
// and eth1 are the loopback interface, so simulated streams stay on loopback, unless
// KESTREL_SIM_NET=1 says that they are real interfaces of the process's own network
// namespace (set by the simulated network for the programs it runs there, and by tests that
// made their own veth pair). Any other name is refused there: the host's adapters are never
// opened, even on a host that has an eth0. On loopback there is no raw access (a raw
// injection would reach the SoC side's listener on the same group).
// Names must be plain: not empty, shorter than IFNAMSIZ, no "/" and no "..".
// Stateless apart from the environment; any thread.
#pragma once

#include <string>

namespace Vireo {

class NetAdapter {
 public:
  static constexpr const char* kSimNetVariable = "KESTREL_SIM_NET";
  static constexpr const char* kLoopback = "lo";

  static bool IsValidName(const std::string& name);

  // The interface to open for name; empty when the name is refused (the reason in why).
  static std::string Resolve(const std::string& name, std::string* why = nullptr);
  // True when name resolves to the loopback interface.
  static bool IsLoopback(const std::string& name);
  // The interface for raw frames (packet sockets, capture); empty on loopback or refused.
  static std::string ResolveRaw(const std::string& name, std::string* why = nullptr);
  // The interface index of name's interface, 0 when there is none.
  static unsigned int GetIndex(const std::string& name);
};

}  // namespace Vireo
