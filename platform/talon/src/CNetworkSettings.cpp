// The unit's network adapters (see CNetworkSettings.h).
#include "talon/CNetworkSettings.h"

#include <cstdio>
#include <fstream>
#include <sstream>

#include <log4cpp/Category.hh>

#include "sysenv/SysPath.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"
#include "talon/CTalonServer.h"
#include "talon/SystemConfigKeys.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

// Publishes the unit's two network adapters in the data engine and applies new address settings to
// them on request. The constructor finds the adapters and fills in rows and missing values. New
// settings wait in the variables ending in New until networkadapterApplyNew is set to 1; ExecuteOp
// then calls Apply, which runs the system's network commands, copies the values to the current
// variables, brings up matching alias interfaces and calls the registered synchronizers.
// m_adapters is filled during construction and only read afterwards, while m_lock guards the
// synchronizers.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.networksettings"); }

const char* kList = "NetworkAdapter";

// "00:1b:c5:00:00:01" -> .0.27.197.0.0.1; an empty id when the text is not a MAC.
COid MacOid(const std::string& mac) {
  unsigned b[6];
  char tail;
  // The final %c catches trailing text: 00:1b:c5:00:00:01x gives 7 conversions instead of 6 and is
  // refused.
  if (std::sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &tail) != 6) {
    return COid();
  }
  COid oid;
  for (unsigned v : b) {
    // %x also accepts more than two digits, so a field such as 1ff (511) has to be refused here.
    if (v > 255) return COid();
    oid.AddDigit(v);
  }
  return oid;
}

}  // namespace

// Only publishes values and runs no network command; interfaces are changed by Apply alone.
CNetworkSettings::CNetworkSettings(CTalonServer& server, XP::CSchedule& schedule, const std::string& address,
                                   const std::vector<std::string>& routes, const std::vector<std::string>& virtualIfs,
                                   bool dhcp)
    : m_engine(server.GetDataEngine()), m_schedule(schedule), m_routes(routes), m_virtualIfs(virtualIfs) {
  using V = CServiceModel::Var_t;
  CServiceModel::DeclareGroupOnce(
      kList, true, false,
      {V{"networkadapterName", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"networkadapterAlias", SCHEMA_SETTING, VAR_TYPE_STRING, VAR_STORAGE_SAVED, VAR_ACCESS_OPERATOR},
       V{"networkadapterIndex", SCHEMA_STATUS, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"networkadapterMacAddress", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"networkadapterMode", SCHEMA_STATUS, VAR_TYPE_INT, VAR_STORAGE_SAVED, VAR_ACCESS_OPERATOR},
       V{"networkadapterIpAddress", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_SAVED, VAR_ACCESS_OPERATOR},
       V{"networkadapterSubnetMask", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_SAVED, VAR_ACCESS_OPERATOR},
       V{"networkadapterGateway", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_SAVED, VAR_ACCESS_OPERATOR},
       V{"networkadapterModeNew", SCHEMA_SETTING, VAR_TYPE_INT, VAR_STORAGE_SAVED, VAR_ACCESS_ADMIN},
       V{"networkadapterIpAddressNew", SCHEMA_SETTING, VAR_TYPE_STRING, VAR_STORAGE_SAVED, VAR_ACCESS_ADMIN},
       V{"networkadapterSubnetMaskNew", SCHEMA_SETTING, VAR_TYPE_STRING, VAR_STORAGE_SAVED, VAR_ACCESS_ADMIN},
       V{"networkadapterGatewayNew", SCHEMA_SETTING, VAR_TYPE_STRING, VAR_STORAGE_SAVED, VAR_ACCESS_ADMIN},
       V{"networkadapterApplyNew", SCHEMA_ACTION, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_ADMIN}});
  FindAdapters();
  m_engine.CreateList(kList, COid(0), this, nullptr, CParam(), CParam());
  for (size_t i = 0; i < m_adapters.size(); ++i) {
    const Adapter_t& a = m_adapters[i];
    // Saved values of an earlier run stay; only what is missing gets its first-start value.
    bool known = m_engine.GetVar(DB_AUTH_USER, "networkadapterName", a.inst, true).Success();
    CParam values(PARAM_OBJECT);
    values["networkadapterName"] = a.name;
    values["networkadapterIndex"] = static_cast<int>(i);
    values["networkadapterMacAddress"] = a.mac;
    if (!known) m_engine.InsertRow(kList, COid(0), a.inst, values, CParam(), CParam());
    auto firstStart = [&](const char* label, const std::string& value) {
      if (m_engine.GetVar(DB_AUTH_USER, label, a.inst, true).Val().ToString().empty()) {
        m_engine.UpdateVar(label, a.inst, value);
      }
    };
    // InsertRow was skipped for a row that is already known, so these values, which are not saved,
    // are filled in here if they are empty.
    firstStart("networkadapterName", a.name);
    firstStart("networkadapterIndex", std::to_string(i));
    firstStart("networkadapterMacAddress", a.mac);
    firstStart("networkadapterAlias", a.name);
    bool first = i == 0;
    // Mode 1 takes the address by DHCP, and Apply treats other values as a fixed address. Without
    // dhcp, eth0 starts with mode 2 and the given address, while eth1 starts with mode 2 and
    // 0.0.0.0.
    firstStart("networkadapterMode", first && dhcp ? "1" : "2");
    firstStart("networkadapterIpAddress", first ? address : "0.0.0.0");
    firstStart("networkadapterSubnetMask", first ? "255.255.255.0" : "0.0.0.0");
    firstStart("networkadapterGateway", "0.0.0.0");
  }
}

CNetworkSettings::~CNetworkSettings() = default;

// Looks for each MAC in the configuration of the first board, then in sysfs unless the system is
// simulated, and last in the built-in defaults. The row id is built from the MAC, so saved
// settings follow the MAC and not the interface name.
void CNetworkSettings::FindAdapters() {
  static const char* kNames[2] = {"eth0", "eth1"};
  static const char* kKeys[2] = {MAC, MAC1};
  static const char* kDefaults[2] = {"00:1b:c5:00:00:01", "00:1b:c5:00:00:02"};
  CParam config;
  config.DeserializeFile(ResolvePath(SYSTEM_CONFIG_FILE));
  const CParam& boards = config[BOARDS_NODE];
  static const CParam kNone = CParam();
  const CParam& conf = boards.Length() > 0 ? boards[0][CONFIGURATION] : kNone;
  for (int i = 0; i < 2; ++i) {
    std::string mac = conf[kKeys[i]].ToString();
    if (mac.empty() && !SysEnv::IsSimulated()) {
      std::ifstream f(SysEnv::Path(std::string("/sys/class/net/") + kNames[i] + "/address"));
      std::getline(f, mac);
    }
    COid inst = MacOid(mac);
    // Text that is not a MAC ends up here just like a missing one, so each adapter gets a usable
    // row id.
    if (inst.IsEmpty()) {
      mac = kDefaults[i];
      inst = MacOid(mac);
    }
    m_adapters.push_back(Adapter_t{kNames[i], mac, inst});
  }
}

// The synchronizer is not called at once; it first runs at the next successful Apply.
void CNetworkSettings::AddNetworkSynchronizer(const Synchronizer_t& synchronizer) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_synchronizers.push_back(synchronizer);
}

// Other labels and values have no effect here, including the 0 that Apply writes back to the
// trigger.
void CNetworkSettings::ExecuteOp(COpS& op, CTxnS&, CServerDataEngine& engine) {
  if (op.Label() == "networkadapterApplyNew" && op.Value().ToString() == "1") Apply(op.Inst(), engine);
}

bool CNetworkSettings::Apply(const COid& inst, CServerDataEngine& engine) {
  const Adapter_t* adapter = nullptr;
  for (const Adapter_t& a : m_adapters) {
    if (a.inst == inst) adapter = &a;
  }
  if (adapter == nullptr) return false;
  auto read = [&](const char* label) { return engine.GetVar(DB_AUTH_USER, label, inst, true).Val().ToString(); };
  std::string mode = read("networkadapterModeNew");
  std::string ip = read("networkadapterIpAddressNew");
  std::string mask = read("networkadapterSubnetMaskNew");
  std::string gw = read("networkadapterGatewayNew");
  // The trigger is reset before any command runs, so a failed attempt also leaves it at 0 and can
  // be started again by writing 1.
  engine.UpdateVar("networkadapterApplyNew", inst, "0", false, CParam(PARAM_OBJECT), false);
  if (mode == "1") {
    if (CServiceModel::Run({"ifup", adapter->name}) != 0) {
      Log().error("%s: ifup failed; address mode unchanged", adapter->name.c_str());
      return false;
    }
  } else {
    // All the values are checked before the first command, so a bad mask or gateway cannot leave
    // the interface half configured. An empty gateway is allowed and is published as 0.0.0.0.
    if (!CServiceModel::IsIpv4(ip) || !CServiceModel::IsIpv4(mask) || (!gw.empty() && !CServiceModel::IsIpv4(gw))) {
      Log().error("%s: new address settings are not valid; nothing applied", adapter->name.c_str());
      return false;
    }
    // An address the interface did not take is not published as its address.
    if (CServiceModel::Run({"ifconfig", adapter->name, ip, "netmask", mask, "up"}) != 0) {
      Log().error("%s: ifconfig failed; new address not applied", adapter->name.c_str());
      return false;
    }
    if (!gw.empty() && gw != "0.0.0.0" &&
        CServiceModel::Run({"route", "add", "default", "gw", gw, adapter->name}) != 0) {
      Log().error("%s: default route via %s not added", adapter->name.c_str(), gw.c_str());
    }
    engine.UpdateVar("networkadapterIpAddress", inst, ip);
    engine.UpdateVar("networkadapterSubnetMask", inst, mask);
    engine.UpdateVar("networkadapterGateway", inst, gw.empty() ? "0.0.0.0" : gw);
  }
  // An empty mode was handled as a fixed address above, but the published mode then keeps its old
  // value.
  if (!mode.empty()) engine.UpdateVar("networkadapterMode", inst, mode);
  BringUpVirtual(adapter->name);
  std::vector<Synchronizer_t> syncs;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Working on a copy keeps m_lock free while the synchronizers run, so one of them may register
    // another, which takes part from the next Apply on.
    syncs = m_synchronizers;
  }
  for (const Synchronizer_t& s : syncs) s(adapter->name, NETWORK_SYN_UPDATE);
  return true;
}

void CNetworkSettings::BringUpVirtual(const std::string& adapter) {
  for (const std::string& def : m_virtualIfs) {
    std::istringstream in(def);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    // For eth0 the first word must begin with the five characters eth0:, so eth0:1 matches, while
    // eth1:1 and a plain eth0 are passed over.
    if (words.empty() || words[0].compare(0, adapter.size() + 1, adapter + ":") != 0) continue;
    std::vector<std::string> argv{"ifconfig"};
    // The words of the definition become separate arguments of ifconfig, with the alias name
    // first. The result is not checked, so one failing alias does not stop the others.
    argv.insert(argv.end(), words.begin(), words.end());
    CServiceModel::Run(argv);
  }
}

}  // namespace Talon
