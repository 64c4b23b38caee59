// IpTxHisiInterface: see IpTxHisiInterface.h.
#include "IpTxHisiInterface.h"

#include "InternalNet.h"
#include "MpegIp.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "vireo/NetAddress.h"

// The references to engine, register adapter and schedule are kept, so all three must outlive this
// object; no register is written before Initialize.
IpTxHisiInterface::IpTxHisiInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_moipFpgaHal(memory),
      m_engine(engine),
      m_logger(log4cpp::Category::getInstance("kestrel.iprxinternalinterface")),
      m_oid(2),
      m_memAdapter(memory),
      m_schedule(schedule) {}

IpTxHisiInterface::~IpTxHisiInterface() = default;

// Programs the source side first, then the destination. The MAC is looked up in the engine here
// and nowhere else, so eth1's adapter row must already exist.
void IpTxHisiInterface::Initialize() {
  m_moipFpgaHal.SetTxState(IPCONNECTOR_INTERNAL, true);
  m_moipFpgaHal.SetTxCustomedHeader(IPCONNECTOR_INTERNAL, false);
  m_moipFpgaHal.SetTxSourceIp(IPCONNECTOR_INTERNAL, XP::CIpAddress(InternalNet::kControllerAddress));
  // The same constant serves as source and destination port: packets leave from 1234 and go to
  // 1234.
  m_moipFpgaHal.SetTxSourcePort(IPCONNECTOR_INTERNAL, InternalNet::kPort);
  XP::CMacAddress mac;
  // The last matching row wins, and without a match the default-constructed MAC is programmed as
  // the source address.
  for (const std::string& instance : InternalNet::FindAdapters(m_engine, InternalNet::kAdapter)) {
    mac = MpegIp::OidToMac(Talon::COid(instance));
    m_logger.debug("Set Mac1  %s", instance.c_str());
  }
  m_moipFpgaHal.SetTxSourceMac(IPCONNECTOR_INTERNAL, mac);
  const XP::CIpAddress group(InternalNet::kGroup);
  m_moipFpgaHal.SetTxDestinationIp(IPCONNECTOR_INTERNAL, group);
  m_moipFpgaHal.SetTxDestinationPort(IPCONNECTOR_INTERNAL, InternalNet::kPort);
  m_moipFpgaHal.SetTxDestinationMac(IPCONNECTOR_INTERNAL, GetMulticastMacAddress(group));
}

// Leaves the mapping to the Vireo helper and adds a debug line with the result; it touches no
// register, so the caller has to program the address.
XP::CMacAddress IpTxHisiInterface::GetMulticastMacAddress(const XP::CIpAddress& group) {
  const XP::CMacAddress mac = Vireo::GetMulticastMacAddress(group);
  m_logger.debug("%s()%d: MAC address %s", "GetMulticastMacAddress", __LINE__, mac.ToString(true).c_str());
  return mac;
}

// Passes label, instance and value on for logging only; the transmit channel is not reprogrammed
// by operations.
void IpTxHisiInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void IpTxHisiInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  m_logger.debug("%s(): %s%s = %s", "HandleVars", label.c_str(), instance.OidStr().c_str(), value.ToString().c_str());
}

void IpTxHisiInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                    const std::string& newValue, const Talon::CParam&) {
  m_logger.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
                 oldValue.c_str(), newValue.c_str());
}
