// IpTxHisiInterface: see IpTxHisiInterface.h.
#include "IpTxHisiInterface.h"

#include "InternalNet.h"
#include "vireo/NetAddress.h"

// Sets up the FPGA's internal transmit channel with fixed addresses from InternalNet and eth1's
// MAC. Initialize writes straight to the hardware layer and reads no output setting, so later
// changes to the MPEG-over-IP settings do not reach this channel.
IpTxHisiInterface::IpTxHisiInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule)
    : InternalPortInterface(engine, memory, schedule) {}

IpTxHisiInterface::~IpTxHisiInterface() = default;

void IpTxHisiInterface::Initialize() {
  m_moipFpgaHal.SetTxState(IPCONNECTOR_INTERNAL, true);
  m_moipFpgaHal.SetTxCustomedHeader(IPCONNECTOR_INTERNAL, false);
  m_moipFpgaHal.SetTxSourceIp(IPCONNECTOR_INTERNAL, XP::CIpAddress(InternalNet::kControllerAddress));
  m_moipFpgaHal.SetTxSourcePort(IPCONNECTOR_INTERNAL, InternalNet::kPort);
  m_moipFpgaHal.SetTxSourceMac(IPCONNECTOR_INTERNAL, Eth1Mac());
  const XP::CIpAddress group(InternalNet::kGroup);
  m_moipFpgaHal.SetTxDestinationIp(IPCONNECTOR_INTERNAL, group);
  m_moipFpgaHal.SetTxDestinationPort(IPCONNECTOR_INTERNAL, InternalNet::kPort);
  m_moipFpgaHal.SetTxDestinationMac(IPCONNECTOR_INTERNAL, GetMulticastMacAddress(group));
}

XP::CMacAddress IpTxHisiInterface::GetMulticastMacAddress(const XP::CIpAddress& group) {
  const XP::CMacAddress mac = Vireo::GetMulticastMacAddress(group);
  m_logger.debug("%s()%d: MAC address %s", "GetMulticastMacAddress", __LINE__, mac.ToString(true).c_str());
  return mac;
}
