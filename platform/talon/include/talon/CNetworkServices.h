// CNetworkServices: the table of network services of the unit (HTTP, HTTPS, SNMP, ...) as
// the list "NetworkService" (row COid::Str2Oid(name): networkserviceName,
// networkserviceProtocol, networkservicePort, networkserviceState: 1 on, 0 off) and the
// list "NetworkServiceAdapter" (row service id + adapter id: networkserviceadapterState,
// per service and network adapter, starting at the service's per-adapter state).
// Clients switch services and adapters on and off by writing the two state settings; the
// op-dependency validator of the server judges such writes.
// Thin: it keeps the table; it changes no packet filter of the host.
// Threads: built and filled on the main thread; SynchronizeNetworkInterfaces on whatever
// thread applies network settings.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "talon/COid.h"
#include "talon/CNetworkSettings.h"
#include "talon/ITalonHandler.h"

namespace Talon {

class CTalonServer;
class CServerDataEngine;

class CNetworkServices : public ITalonHandler {
 public:
  enum Protocol_e { PROTOCOL_ICMP = 1, PROTOCOL_TCP = 6, PROTOCOL_UDP = 17, PROTOCOL_ANY = 255 };
  enum Enable_e { ENABLE_ON = 1, ENABLE_OFF = 2 };  // the state variables hold 1 / 0
  enum FilterChain_e { FILTER_CHAIN_INPUT = 1, FILTER_CHAIN_OUTPUT = 2 };

  struct Service_t {
    std::string name;
    Protocol_e protocol;
    unsigned port;
    Enable_e state;
    Enable_e adapterState;
    FilterChain_e chain;
  };

  explicit CNetworkServices(CTalonServer& server);

  // state: the service's first state; adapterState: the first state on each adapter.
  void AddService(const std::string& name, Protocol_e protocol, unsigned port, Enable_e state,
                  Enable_e adapterState, FilterChain_e chain);
  // Makes sure every service has a row per network adapter (adapters may come later).
  void SynchronizeNetworkInterfaces(std::string adapter, CNetworkSettings::NetworkSynAction_e action);
  std::vector<Service_t> GetServices();

 private:
  void AddAdapterRows(const Service_t& service);

  CServerDataEngine& m_engine;
  std::mutex m_lock;  // guards m_services
  std::vector<Service_t> m_services;
};

}  // namespace Talon
