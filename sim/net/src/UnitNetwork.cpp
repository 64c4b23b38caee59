/*
 * Builds the network the simulated unit runs in from veth pairs: the unit's eth0 and eth1 lie in
 * the caller's namespace, their far ends in the wire's, and one more pair joins the SoC's
 * namespace to the wire. EnterUnitNamespace must come before the constructor, because the adapters
 * and the IGMP setting go into whatever namespace the caller is in. The constructor stops at the
 * first failure it checks for and leaves the reason in m_Why; m_Ready turns true at its very end.
 * The later methods reach the two far namespaces through m_Wire and m_Soc.
 */
#include "simnet/UnitNetwork.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "sysenv/testing/NetNamespace.h"

namespace SimNet {

namespace {

std::string ReadMac(const std::string& root, const std::string& name) {
  std::ifstream file(root + "/sys/class/net/" + name + "/address");
  std::string mac;
  std::getline(file, mac);
  return mac;
}

// Makes each parent in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the leading
// slash, and EEXIST counts as success so that a tree already there is accepted.
bool MakeDirs(const std::string& path) {
  std::string partial;
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      partial = path.substr(0, i);
      if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace

bool EnterUnitNamespace(std::string* why) { return SysEnv::Testing::EnterFreshNetNamespace(why); }

UnitNetwork::UnitNetwork(const std::string& root) : m_Wire(new SysEnv::Testing::PeerNamespace) {
  using SysEnv::Testing::RunCommand;
  if (!m_Wire->IsReady()) {
    Fail("the wire's namespace could not be made");
    return;
  }
  struct Adapter_t {
    const char* name;
    const char* wire;
    std::vector<std::string> unitAddresses;
    std::vector<std::string> wireAddresses;
  };
  const Adapter_t adapters[] = {{"eth0", "wire0", {kUnitEth0}, {kWireEth0, kWireEth0Second}},
                                {"eth1", "wire1", {kUnitEth1}, {kWireEth1}}};
  for (const Adapter_t& a : adapters) {
    if (!m_Wire->AddVethPair(a.name, a.wire)) {
      Fail(std::string("no veth pair for ") + a.name);
      return;
    }
    // Without a root or an address file the adapter keeps the MAC it was created with.
    const std::string mac = root.empty() ? std::string() : ReadMac(root, a.name);
    // The MAC goes in before the addresses, since taking a link down drops the routes that go
    // through it.
    if (!mac.empty() && (RunCommand({"ip", "link", "set", a.name, "down"}) != 0 ||
                         RunCommand({"ip", "link", "set", a.name, "address", mac}) != 0 ||
                         RunCommand({"ip", "link", "set", a.name, "up"}) != 0)) {
      Fail(std::string("the MAC of ") + a.name + " was refused");
      return;
    }
    for (const std::string& address : a.unitAddresses)
      if (RunCommand({"ip", "addr", "add", address + "/24", "dev", a.name}) != 0) {
        Fail("address " + address + " refused");
        return;
      }
    for (const std::string& address : a.wireAddresses)
      if (m_Wire->Run({"ip", "addr", "add", address + "/24", "dev", a.wire}) != 0) {
        Fail("wire address " + address + " refused");
        return;
      }
  }
  // Groups sent on the wire leave by eth0's wire unless a sender names another interface.
  m_Wire->Run({"ip", "route", "add", "224.0.0.0/4", "dev", "wire0"});
  // The SoC's link: made here, its wire end then moved into the wire's namespace. The
  // FPGA's address is a /32 so that unicast to the internal net still goes by wire1.
  m_Soc.reset(new SysEnv::Testing::PeerNamespace);
  // The chain stops at the first failure. soc0 gets its address and is brought up after the move,
  // because a link that changes namespace loses its addresses and goes down.
  if (!m_Soc->IsReady() || !m_Soc->AddVethPair("soc0", "eth0") ||
      RunCommand({"ip", "link", "set", "soc0", "netns", std::to_string(m_Wire->Pid())}) != 0 ||
      m_Wire->Run({"ip", "addr", "add", std::string(kFpgaToSoc) + "/32", "dev", "soc0"}) != 0 ||
      m_Wire->Run({"ip", "link", "set", "soc0", "up"}) != 0 ||
      m_Soc->Run({"ip", "addr", "add", std::string(kSocAddress) + "/24", "dev", "eth0"}) != 0) {
    Fail("the SoC's namespace could not be joined to the wire");
    return;
  }
  std::ofstream msf("/proc/sys/net/ipv4/igmp_max_msf");
  msf << kIgmpMaxSources << "\n";
  msf.close();
  // The stream is buffered, so a refusal by the kernel may not show until close has flushed it.
  if (!msf) {
    Fail("net.ipv4.igmp_max_msf refused");
    return;
  }
  if (!root.empty()) {
    const std::string dir = root + "/proc/net";
    const std::string link = dir + "/igmp";
    if (!MakeDirs(dir)) {
      Fail("cannot make " + dir);
      return;
    }
    ::unlink(link.c_str());
    // /proc/self resolves for whoever opens the link, so each reader gets the table of its own
    // namespace. The unlink before it clears an earlier link, on which symlink would fail.
    if (::symlink("/proc/self/net/igmp", link.c_str()) != 0) {
      Fail("cannot link " + link);
      return;
    }
  }
  ::setenv("KESTREL_SIM_NET", "1", 1);
  m_Ready = true;
}

UnitNetwork::~UnitNetwork() = default;

bool UnitNetwork::Fail(const std::string& why) {
  m_Why = why;
  m_Ready = false;
  return false;
}

bool UnitNetwork::OnWire(const std::function<void()>& body) const { return m_Ready && m_Wire->RunThread(body); }

// 127 is the shell's status for a command that could not be run.
int UnitNetwork::RunOnWire(const std::vector<std::string>& argv) const { return m_Ready ? m_Wire->Run(argv) : 127; }

pid_t UnitNetwork::SpawnOnWire(const std::vector<std::string>& argv) const {
  return m_Ready ? m_Wire->Spawn(argv) : -1;
}

// m_Ready is tested first because m_Soc is not yet made when the constructor stops early.
bool UnitNetwork::OnSoc(const std::function<void()>& body) const { return m_Ready && m_Soc->RunThread(body); }

pid_t UnitNetwork::SpawnOnSoc(const std::vector<std::string>& argv) const { return m_Ready ? m_Soc->Spawn(argv) : -1; }

namespace {
// Holder 412 with "ip addr" becomes "nsenter -t 412 -n ip addr"; -n switches the network namespace
// and leaves the others as they are.
std::vector<std::string> Entering(pid_t holder, const std::vector<std::string>& argv) {
  std::vector<std::string> full = {"nsenter", "-t", std::to_string(holder), "-n"};
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}
}  // namespace

std::vector<std::string> UnitNetwork::WireCommand(const std::vector<std::string>& argv) const {
  return Entering(m_Wire->Pid(), argv);
}

std::string UnitNetwork::WireNamespacePath() const {
  return "/proc/" + std::to_string(m_Wire->Pid()) + "/ns/net";
}

// Call on a ready network: the holder's pid comes from m_Soc, which is made after the adapters.
std::vector<std::string> UnitNetwork::SocCommand(const std::vector<std::string>& argv) const {
  return Entering(m_Soc->Pid(), argv);
}

}  // namespace SimNet
