// InternalPortInterface: see InternalPortInterface.h.
#include "InternalPortInterface.h"

#include "InternalNet.h"
#include "MpegIp.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

// Engine, register adapter and schedule are held by reference and must outlive this object. The
// HAL works on the same register adapter as m_memAdapter, so both reach the same registers.
InternalPortInterface::InternalPortInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory,
                                             XP::CSchedule& schedule)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_moipFpgaHal(memory),
      m_engine(engine),
      m_logger(log4cpp::Category::getInstance("kestrel.iprxinternalinterface")),
      m_oid(2),
      m_memAdapter(memory),
      m_schedule(schedule) {}

InternalPortInterface::~InternalPortInterface() = default;

// The MAC comes out of the row's instance, not out of a value column. The engine is asked at each
// call and nothing is cached, so the adapter rows must exist before a caller needs the address.
XP::CMacAddress InternalPortInterface::Eth1Mac() {
  XP::CMacAddress mac;
  for (const std::string& instance : InternalNet::FindAdapters(m_engine, InternalNet::kAdapter)) {
    mac = MpegIp::OidToMac(Talon::COid(instance));
    m_logger.debug("Set Mac1  %s", instance.c_str());
  }
  return mac;
}

// Hands the operation on to HandleVars and leaves the transaction alone, so an operation that
// arrives here changes neither registers nor engine data.
void InternalPortInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void InternalPortInterface::HandleVars(const std::string& label, const Talon::COid& instance,
                                       const Talon::CParam& value) {
  m_logger.debug("%s(): %s%s = %s", "HandleVars", label.c_str(), instance.OidStr().c_str(), value.ToString().c_str());
}

void InternalPortInterface::HandleEvent(const std::string& label, const Talon::COid& instance,
                                        const std::string& oldValue, const std::string& newValue,
                                        const Talon::CParam&) {
  m_logger.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
                 oldValue.c_str(), newValue.c_str());
}
