// IpRxInternalInterface: see IpRxInternalInterface.h.
#include "IpRxInternalInterface.h"

#include "InternalNet.h"
#include "MpegIp.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

IpRxInternalInterface::IpRxInternalInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory,
                                             XP::CSchedule& schedule)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_moipFpgaHal(memory),
      m_engine(engine),
      m_logger(log4cpp::Category::getInstance("kestrel.iprxinternalinterface")),
      m_oid(2),
      m_memAdapter(memory),
      m_tsBypass(memory),
      m_schedule(schedule) {}

IpRxInternalInterface::~IpRxInternalInterface() = default;

// Reads eth1's MAC from the engine this one time, so the adapter rows must be there first. With no
// subscription behind it, a later change of the MAC does not reach the filter unless this runs
// again.
void IpRxInternalInterface::Initialize() {
  m_moipFpgaHal.SetRxState(IPCONNECTOR_ETH1, true);
  // Goes straight to the register adapter, past the HAL that makes the other channel settings
  // here.
  m_memAdapter.Write(REG_RX_SETUP, RX_SETUP_VALUE);
  XP::CMacAddress mac;
  // Each pass overwrites mac: with two rows named eth1 the second one's address remains. With no
  // row, or after a failed look-up, the default-constructed address goes into the filter.
  for (const std::string& instance : InternalNet::FindAdapters(m_engine, InternalNet::kAdapter)) {
    mac = MpegIp::OidToMac(Talon::COid(instance));
    m_logger.debug("Set Mac1  %s", instance.c_str());
  }
  m_moipFpgaHal.SetRxFilterDestMac(mac);
  // Group and port are the shared InternalNet constants that IpTxHisiInterface also sends to;
  // changing them there moves both legs of the stream.
  m_moipFpgaHal.SetRxDestinationIp(IPCONNECTOR_ETH1, XP::CIpAddress(InternalNet::kGroup));
  m_moipFpgaHal.SetRxDestinationPort(IPCONNECTOR_ETH1, InternalNet::kPort);
  m_tsBypass.Initialize();
}

// Only leads to the log line in HandleVars; the channel set up by Initialize stays as it is.
void IpRxInternalInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void IpRxInternalInterface::HandleVars(const std::string& label, const Talon::COid& instance,
                                       const Talon::CParam& value) {
  m_logger.debug("%s(): %s%s = %s", "HandleVars", label.c_str(), instance.OidStr().c_str(), value.ToString().c_str());
}

void IpRxInternalInterface::HandleEvent(const std::string& label, const Talon::COid& instance,
                                        const std::string& oldValue, const std::string& newValue,
                                        const Talon::CParam&) {
  m_logger.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
                 oldValue.c_str(), newValue.c_str());
}
