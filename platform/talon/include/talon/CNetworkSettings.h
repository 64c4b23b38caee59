// CNetworkSettings: the unit's two network adapters, eth0 and eth1, as the list
// "NetworkAdapter" (row instance = the adapter's MAC address as six numbers, in table
// order: eth0 has index 0, eth1 index 1).
//
// Published per adapter: networkadapterName, networkadapterAlias (saved, a user setting),
// networkadapterIndex, networkadapterMacAddress, networkadapterMode, networkadapterIpAddress,
// networkadapterSubnetMask, networkadapterGateway. A client (or code) writes the
// networkadapter*New settings (saved) and then networkadapterApplyNew = "1": the new
// values become current, the adapter is configured through the command runner
// ("ifconfig <if> <address> netmask <mask> up", a default route when the gateway is not
// 0.0.0.0, "ifup <if>" in mode 1 (DHCP)), its virtual interfaces are brought up again,
// and every network synchroniser is called with the adapter's name.
//
// The adapters are never the host's interfaces: MAC addresses come from the system
// configuration ("Configuration" "MAC" and "MAC1" of the first board); on the real unit
// from /sys/class/net/<if>/address; the defaults 00:1b:c5:00:00:01 / :02 otherwise. On the
// simulated board the commands are recorded, not run. Thin: no DHCP client, no DNS, no
// routes beyond the default one; the routes list is kept but not used.
//
// Threads: built on the main thread; ExecuteOp on framework threads (one at a time per
// object, by the engine's delivery rule); m_lock guards the synchronisers.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CFunctor.h"
#include "CSchedule.h"
#include "talon/COid.h"
#include "talon/ITalonHandler.h"

namespace Talon {

class CTalonServer;
class CServerDataEngine;
class COpS;
class CTxnS;

class CNetworkSettings : public ITalonHandler {
 public:
  enum NetworkSynAction_e { NETWORK_SYN_ADD = 0, NETWORK_SYN_UPDATE = 1, NETWORK_SYN_REMOVE = 2 };
  typedef XP::CFunctor<void(std::string, NetworkSynAction_e)> Synchronizer_t;

  struct Adapter_t {
    std::string name;  // "eth0", "eth1"
    std::string mac;   // "00:1b:c5:00:00:01"
    COid inst;         // the MAC as six numbers
  };

  // address: eth0's address on a first start; routes: kept; virtualIfs: definitions such as
  // "eth1:1 192.168.37.95 netmask 255.255.255.0"; dhcp: eth0 starts in DHCP mode.
  CNetworkSettings(CTalonServer& server, XP::CSchedule& schedule, const std::string& address,
                   const std::vector<std::string>& routes, const std::vector<std::string>& virtualIfs, bool dhcp);
  ~CNetworkSettings() override;

  void ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;
  void AddNetworkSynchronizer(const Synchronizer_t& synchronizer);

  const std::vector<Adapter_t>& GetAdapters() const { return m_adapters; }
  // Applies the New settings of the adapter at inst (what networkadapterApplyNew does).
  bool Apply(const COid& inst, CServerDataEngine& engine);

 private:
  void FindAdapters();
  void BringUpVirtual(const std::string& adapter);

  CServerDataEngine& m_engine;
  XP::CSchedule& m_schedule;
  std::vector<std::string> m_routes;
  std::vector<std::string> m_virtualIfs;
  std::vector<Adapter_t> m_adapters;
  std::mutex m_lock;  // guards m_synchronizers
  std::vector<Synchronizer_t> m_synchronizers;
};

}  // namespace Talon
