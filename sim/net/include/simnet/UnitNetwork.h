// The simulated board's network: the unit's network namespace with its two adapters eth0
// and eth1 as veth pairs, whose other ends ("wire0", "wire1") lie in a second namespace, the
// wire, held by a child process: senders of the run stand on eth0's wire, the FPGA's model
// on eth1's. A third namespace is the A/V SoC's: its "eth0" (192.168.37.98, the SoC's
// internal address) is joined to the wire's "soc0" (192.168.37.95, the address the FPGA's
// internal transmit port sends from), so eth1's wire and the SoC's group stay apart though
// both carry 227.11.22.33:1234. Nothing of the host changes: the calling process must already be in a network
// namespace of its own (EnterUnitNamespace), and both namespaces end with their processes.
//
// In the unit's namespace: eth0 and eth1 carry the unit's MACs (read from
// <root>/sys/class/net/<name>/address) and the addresses below, net.ipv4.igmp_max_msf is 64
// (64 IGMP sources per receive), KESTREL_SIM_NET=1 is set in the environment (the media
// layer then opens these adapters instead of loopback), and <root>/proc/net/igmp links to
// /proc/self/net/igmp, so a reader of the path root sees its own namespace's table.
//
// Threads: build and use from one thread; OnWire runs its body on a thread of its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace SysEnv {
namespace Testing {
class PeerNamespace;
}
}  // namespace SysEnv

namespace SimNet {

constexpr const char* kUnitEth0 = "10.1.0.1";
constexpr const char* kWireEth0 = "10.1.0.2";        // the first sender's address
constexpr const char* kWireEth0Second = "10.1.0.3";  // a second sender on the same wire
constexpr const char* kUnitEth1 = "192.168.37.1";
constexpr const char* kWireEth1 = "192.168.37.2";  // the FPGA's side of the internal net
constexpr const char* kWireEth1Name = "wire1";      // eth1's far end, where the FPGA reads
constexpr const char* kFpgaToSoc = "192.168.37.95";  // the FPGA's internal transmit source
constexpr const char* kSocAddress = "192.168.37.98";  // the SoC's end (decbridge.interface)
constexpr unsigned int kIgmpMaxSources = 64;

// Moves the calling process (no thread started yet) into a fresh network namespace, as
// root or in a user namespace of its own; false with the reason when refused.
bool EnterUnitNamespace(std::string* why);

class UnitNetwork {
 public:
  // Builds the network from inside the unit's namespace; IsReady tells whether it stands.
  explicit UnitNetwork(const std::string& root);
  ~UnitNetwork();
  UnitNetwork(const UnitNetwork&) = delete;
  UnitNetwork& operator=(const UnitNetwork&) = delete;

  bool IsReady() const { return m_Ready; }
  const std::string& Why() const { return m_Why; }

  // Runs body on a thread inside the wire's namespace (its sockets belong there).
  bool OnWire(const std::function<void()>& body) const;
  // Runs argv in the wire's namespace: waits and gives its exit status / starts it.
  int RunOnWire(const std::vector<std::string>& argv) const;
  pid_t SpawnOnWire(const std::vector<std::string>& argv) const;
  // The same in the A/V SoC's namespace.
  bool OnSoc(const std::function<void()>& body) const;
  pid_t SpawnOnSoc(const std::vector<std::string>& argv) const;
  // argv prefixed so that it runs in the wire's / the SoC's namespace (for callers that
  // spawn with attributes of their own).
  std::vector<std::string> WireCommand(const std::vector<std::string>& argv) const;
  // The wire's namespace as a path for setns (a program started in the unit's namespace that
  // opens sockets on eth0 and eth1 first, then enters the wire's, as the input stage does).
  std::string WireNamespacePath() const;
  std::vector<std::string> SocCommand(const std::vector<std::string>& argv) const;

 private:
  bool Fail(const std::string& why);

  std::unique_ptr<SysEnv::Testing::PeerNamespace> m_Wire;
  std::unique_ptr<SysEnv::Testing::PeerNamespace> m_Soc;
  bool m_Ready = false;
  std::string m_Why;
};

}  // namespace SimNet
