// IpRxInternalInterface: see IpRxInternalInterface.h.
#include "IpRxInternalInterface.h"

#include "InternalNet.h"

// Writes the internal stream's receive settings through the port's HAL and the memory adapter.
// Initialize must have run before RestorePort, which relies on the setup register, the MAC filter
// and the bypass already being in place.
IpRxInternalInterface::IpRxInternalInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory,
                                             XP::CSchedule& schedule)
    : InternalPortInterface(engine, memory, schedule), m_tsBypass(memory) {}

IpRxInternalInterface::~IpRxInternalInterface() = default;

void IpRxInternalInterface::Initialize() {
  m_moipFpgaHal.SetRxState(IPCONNECTOR_ETH1, true);
  m_memAdapter.Write(REG_RX_SETUP, RX_SETUP_VALUE);
  m_moipFpgaHal.SetRxFilterDestMac(Eth1Mac());
  m_moipFpgaHal.SetRxDestinationIp(IPCONNECTOR_ETH1, XP::CIpAddress(InternalNet::kGroup));
  m_moipFpgaHal.SetRxDestinationPort(IPCONNECTOR_ETH1, InternalNet::kPort);
  m_tsBypass.Initialize();
}

void IpRxInternalInterface::RestorePort() {
  // Repeats three of Initialize's calls, so a change to them belongs in both methods.
  m_moipFpgaHal.SetRxState(IPCONNECTOR_ETH1, true);
  m_moipFpgaHal.SetRxDestinationIp(IPCONNECTOR_ETH1, XP::CIpAddress(InternalNet::kGroup));
  m_moipFpgaHal.SetRxDestinationPort(IPCONNECTOR_ETH1, InternalNet::kPort);
}
