// KestrelServer: the network services table, the internal virtual interface, the names and
// first-start settings of the network adapters, OEM values and the remote-management
// resource record. Host commands go through the command runner as fixed argv lists.
#include <log4cpp/Category.hh>

#include "KestrelServer.h"
#include "sysenv/CommandRunner.h"
#include "talon/COpS.h"
#include "talon/CTxnS.h"

namespace {

struct Service_t {
  const char* name;
  int protocol;
  unsigned port;
  int state;
  int adapterState;
  int chain;
};

// Registered in this order; the numbers are the framework's enumerations.
const Service_t kServices[] = {
    {"HTTP", 6, 80, 1, 1, 1},        {"HTTPS", 6, 443, 2, 2, 1},   {"ICMP", 1, 0, 1, 1, 1},
    {"SNMP", 17, 161, 2, 2, 1},      {"SNMP Traps", 17, 162, 2, 2, 2}, {"SSH", 6, 22, 2, 2, 1},
    {"Syslog", 17, 514, 2, 2, 1},    {"Stream I/O", 255, 0, 1, 1, 1},
};

// First-start settings of the second adapter, written while its alias is still "eth1".
const std::pair<const char*, const char*> kEth1Defaults[] = {
    {"networkadapterAlias", "Network 2"},
    {"networkadapterModeNew", "2"},
    {"networkadapterIpAddressNew", "10.0.0.72"},
    {"networkadapterSubnetMaskNew", "255.255.255.0"},
    {"networkadapterGatewayNew", "0.0.0.0"},
};

}  // namespace

void KestrelServer::AddAllServices() {
  m_Logger.debug("Add services for security");
  for (const Service_t& s : kServices) {
    m_NetworkServices.AddService(s.name, static_cast<Talon::CNetworkServices::Protocol_e>(s.protocol), s.port,
                                 static_cast<Talon::CNetworkServices::Enable_e>(s.state),
                                 static_cast<Talon::CNetworkServices::Enable_e>(s.adapterState),
                                 static_cast<Talon::CNetworkServices::FilterChain_e>(s.chain));
  }
}

bool KestrelServer::ListsVirtualInterface(const std::string& listing) {
  const std::string name = kVirtualInterfaceName;
  for (size_t at = listing.find(name); at != std::string::npos; at = listing.find(name, at + 1)) {
    const size_t after = at + name.size();
    if ((at == 0 || listing[at - 1] == '\n') && after < listing.size() &&
        (listing[after] == ' ' || listing[after] == '\t' || listing[after] == ':'))
      return true;
  }
  return false;
}

void KestrelServer::CheckVirtualIp() {
  // What "ifconfig | grep 'eth1:1 '" decides, without a shell, in the layouts of both
  // net-tools generations: the listing names the interface.
  SysEnv::CommandRunner& runner = SysEnv::CommandRunner::Instance();
  const SysEnv::CommandResult listing = runner.Run({"ifconfig"});
  if (ListsVirtualInterface(listing.output)) return;
  m_Logger.debug("eth1:1 not open, now open it");
  runner.Run({"ifdown", "eth1"});
  runner.Run({"ifup", "eth1"});
}

void KestrelServer::RaiseIgmpSourceLimit() {
  // The kernel takes 10 sources per socket and group by default; an MPEG/IP receiver accepts
  // 64, and a list the kernel refuses would leave it deaf.
  const SysEnv::CommandResult r =
      SysEnv::CommandRunner::Instance().Run({"sysctl", "-w", "net.ipv4.igmp_max_msf=" + std::to_string(kIgmpSources)});
  if (r.status != 0) m_Logger.error("net.ipv4.igmp_max_msf could not be raised to %u", kIgmpSources);
}

void KestrelServer::InitNetworkName() {
  Talon::CServerDataEngine& engine = Engine();
  Talon::CRet aliases = engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam("networkadapterAlias"));
  const Talon::CParam& byInstance = aliases.Val()["networkadapterAlias"];
  for (size_t i = 0; i < byInstance.Length(); ++i) {
    const Talon::COid inst(byInstance.GetKey(i));
    const std::string alias = byInstance[i].ToString();
    if (alias == "eth0") {
      engine.UpdateVar("networkadapterAlias", inst, "Network 1", false, Talon::CParam(Talon::PARAM_OBJECT), true);
    } else if (alias == "eth1") {
      for (const auto& value : kEth1Defaults)
        engine.UpdateVar(value.first, inst, value.second, false, Talon::CParam(Talon::PARAM_OBJECT), true);
      // Applied at once, directly on the network settings.
      Talon::CTxnS txn(Talon::DB_AUTH_USER);
      Talon::COpS apply("networkadapterApplyNew", inst, Talon::CParam("1"));
      m_NetworkSettings.ExecuteOp(apply, txn, engine);
    }
  }
  m_NetworkSettings.AddNetworkSynchronizer(
      XP::INTERNAL::GetFunctorFactory(&Talon::CNetworkServices::SynchronizeNetworkInterfaces)
          .Bind<&Talon::CNetworkServices::SynchronizeNetworkInterfaces>(&m_NetworkServices));
  engine.RegOpDependencyValidator(m_NetworkServiceV);
}

std::string KestrelServer::GetOemValue(Talon::CServerDataEngine const& engine, const std::string& key) {
  Talon::CRet value = engine.GetVar(Talon::DB_AUTH_USER, "oemValue", Talon::COid::Str2Oid(key), true);
  return value.Val().ToString("");
}

Talon::CParam KestrelServer::GetMallardResource() const {
  Talon::CParam resource(Talon::PARAM_OBJECT);
  resource["deviceType"] = kModelName;
  return resource;
}
