// The table of network services (see CNetworkServices.h).
#include "talon/CNetworkServices.h"

#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"
#include "talon/CTalonServer.h"

namespace Talon {

namespace {

// Keeps the table of network services and mirrors it in the data engine as two lists, one with a
// row per service and one with a row per pair of service and adapter. AddService stores a service
// and creates its rows; SynchronizeNetworkInterfaces goes over the stored services again to add
// rows for adapters that have appeared since. Adapters are found through networkadapterName, so
// pairs for adapters not yet published wait for that later pass.
const char* kServices = "NetworkService";
const char* kAdapters = "NetworkServiceAdapter";

// The state variables hold 1 (on) or 0 (off).
const char* StateText(CNetworkServices::Enable_e e) { return e == CNetworkServices::ENABLE_ON ? "1" : "0"; }

}  // namespace

CNetworkServices::CNetworkServices(CTalonServer& server) : m_engine(server.GetDataEngine()) {
  using V = CServiceModel::Var_t;
  CServiceModel::DeclareGroupOnce(
      kServices, true, false,
      {V{"networkserviceName", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"networkserviceProtocol", SCHEMA_STATUS, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"networkservicePort", SCHEMA_STATUS, VAR_TYPE_INT, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR},
       V{"networkserviceState", SCHEMA_SETTING, VAR_TYPE_INT, VAR_STORAGE_SAVED, VAR_ACCESS_ADMIN}});
  CServiceModel::DeclareGroupOnce(
      kAdapters, true, false,
      {V{"networkserviceadapterState", SCHEMA_SETTING, VAR_TYPE_INT, VAR_STORAGE_SAVED, VAR_ACCESS_ADMIN}});
  m_engine.CreateList(kServices, COid(0), this, nullptr, CParam(), CParam());
  m_engine.CreateList(kAdapters, COid(0), this, nullptr, CParam(), CParam());
}

void CNetworkServices::AddService(const std::string& name, Protocol_e protocol, unsigned port, Enable_e state,
                                  Enable_e adapterState, FilterChain_e chain) {
  Service_t s{name, protocol, port, state, adapterState, chain};
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A name added twice stands twice in the vector but shares one row, which then shows the later
    // protocol and port.
    m_services.push_back(s);
  }
  COid row = COid::Str2Oid(name, true);
  if (!m_engine.GetVar(DB_AUTH_USER, "networkserviceName", row, true).Success()) {
    // The first state goes in as the row's initial value: a state saved by the user wins.
    CParam values(PARAM_OBJECT);
    values["networkserviceName"] = name;
    values["networkserviceState"] = StateText(state);
    m_engine.InsertRow(kServices, COid(0), row, values, CParam(), CParam());
  }
  // These three are declared with memory storage, so they are written even when the row exists
  // already. The state is left out, because writing it here would overwrite the user's choice.
  m_engine.UpdateVar("networkserviceName", row, name);
  m_engine.UpdateVar("networkserviceProtocol", row, std::to_string(protocol));
  m_engine.UpdateVar("networkservicePort", row, std::to_string(port));
  AddAdapterRows(s);
}

void CNetworkServices::AddAdapterRows(const Service_t& s) {
  CRet adapters = m_engine.GetVars(DB_AUTH_USER, CParam("networkadapterName.%"));
  const CParam& names = adapters.Val()["networkadapterName"];
  for (size_t i = 0; i < names.Length(); ++i) {
    COid row = COid::Str2Oid(s.name, true);
    // The row id is the service's id followed by the adapter's instance, so one adapter can have a
    // different state for each service.
    row += COid(names.GetKey(i));
    if (!m_engine.GetVar(DB_AUTH_USER, "networkserviceadapterState", row, true).Success()) {
      CParam values(PARAM_OBJECT);
      values["networkserviceadapterState"] = StateText(s.adapterState);
      m_engine.InsertRow(kAdapters, COid(0), row, values, CParam(), CParam());
    }
  }
}

// Both arguments are ignored: whatever changed, all services are checked against all adapters.
// Rows are only added, none removed.
void CNetworkServices::SynchronizeNetworkInterfaces(std::string, CNetworkSettings::NetworkSynAction_e) {
  for (const Service_t& s : GetServices()) AddAdapterRows(s);
}

std::vector<CNetworkServices::Service_t> CNetworkServices::GetServices() {
  // The copy lets callers loop over the services and call the engine without holding m_lock.
  std::lock_guard<std::mutex> guard(m_lock);
  return m_services;
}

}  // namespace Talon
