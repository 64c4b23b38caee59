// IpTxInterface: the programming of the FPGA transmit channel (UpdateTx), the output's
// on/off switch, the multicast MAC and the receiver monitor's coupling. See IpTxInterface.h.
#include "IpTxInterface.h"

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "vireo/NetAddress.h"

namespace {

// Brings the FPGA transmit channel in line with the pending settings. SetOutputState and
// UpdateDstMacAddress record a change, set m_updateNeeded and call UpdateTx, which rewrites the
// whole channel under m_mutex. For a unicast destination this forms a loop: UpdateTx starts the
// receiver monitor, the monitor reports a MAC, and the next UpdateTx writes it and can switch the
// channel on. StartReceiverMonitor and StopReceiverMonitor both go by the applied destination, so
// their place within UpdateTx matters.
typedef std::lock_guard<std::recursive_mutex> Guard_t;

IpConnector_e ConnectorOf(const std::string& name) {
  if (name == "eth0") return IPCONNECTOR_ETH0;
  if (name == "eth1") return IPCONNECTOR_ETH1;
  return IPCONNECTOR_INVALID;
}

// Below 224.0.0.0: a receiver to be found by ARP (255.255.255.255 is neither).
bool IsUnicast(const XP::CIpAddress& address) { return address.IsUnicast(); }

}  // namespace

// The state stays in pending, so an output enabled before its receiver is known comes on later
// without another call.
void IpTxInterface::SetOutputState(Enable_e state) {
  {
    Guard_t lock(m_mutex);
    m_streamInfo.pending.outputEnable = state;
    m_updateNeeded = true;
  }
  UpdateTx();
}

// The active input's packets per datagram (auto mode): the MPEG/IP input's own count, else 7.
unsigned int IpTxInterface::AutoTsPackets() const {
  const int active = Talon::CParam(ReadText("inputInputActive", Talon::COid(0))).ToInt32(0);
  m_logger.debug("%s() inputInputActive.0 is %d", "UpdateTx", active);
  // Stays empty when neither input is active, which leads to the default of 7.
  std::string source;
  if (active == INPUT_ACTIVE_PRIMARY)
    source = ReadText("inputPrimarySrc", Talon::COid(0));
  else if (active == INPUT_ACTIVE_BACKUP)
    source = ReadText("inputBackupSrc", Talon::COid(0));
  else
    m_logger.error("invalid input");
  m_logger.error("current input is %s", source.c_str());
  if (source == ".2") {
    const unsigned int count = Talon::CParam(ReadByName("mpegiprxTsPacketsPerIpPacket" + source)).ToUInt32(0);
    m_logger.error("current input is IP input, so use it's tpPerPacket %u", count);
    // A count of 0, which a failed read also gives, is replaced by 7 so that datagrams are not
    // programmed without packets.
    return count ? count : DEFAULT_TS_PACKETS;
  }
  m_logger.error("current input isn't IP input, so use default value %u", DEFAULT_TS_PACKETS);
  return DEFAULT_TS_PACKETS;
}

void IpTxInterface::UpdateTx() {
  m_logger.debug("%s()", "UpdateTx");
  Guard_t lock(m_mutex);
  if (!m_updateNeeded) return;
  TxStreamSettings_t& p = m_streamInfo.pending;
  TxStreamSettings_t& a = m_streamInfo.applied;
  // Cancel, not CancelAndWait: the status pass takes m_mutex, which is held here, so waiting for
  // it could deadlock.
  m_statusEvent.Cancel();
  // Must come before the applied destination is overwritten, because that address tells whether a
  // monitor was started.
  StopReceiverMonitor();
  // Both channels go off, since the adapter may have changed: on a move from eth0 to eth1 the old
  // channel would otherwise go on sending.
  m_moipFpgaHal.SetTxState(IPCONNECTOR_ETH0, false);
  m_moipFpgaHal.SetTxState(IPCONNECTOR_ETH1, false);
  m_moipFpgaHal.SetTxCustomedHeader(IPCONNECTOR_ETH0, false);
  m_moipFpgaHal.SetTxCustomedHeader(IPCONNECTOR_ETH1, false);

  const IpConnector_e connector = ConnectorOf(p.nicName);
  m_logger.error("nic is %s", p.nicName.c_str());
  m_receiverConfig.nicName = p.nicName;
  a.nicName = p.nicName;
  a.nicOid = p.nicOid;
  a.nicMac = p.nicMac;
  a.nicIp = p.nicIp;

  // In automatic mode a.tsPackets keeps the last manual value; the source MAC and source IP below
  // follow the same pattern.
  if (p.tsPacketsMode == MODE_AUTO) {
    m_moipFpgaHal.SetTxTsPacketsPerIpPacket(connector, AutoTsPackets());
  } else if (p.tsPacketsMode == MODE_MANUAL_PORT) {
    m_logger.debug("%s() tsPacketsMode is manual", "UpdateTx");
    m_moipFpgaHal.SetTxTsPacketsPerIpPacket(connector, p.tsPackets);
    a.tsPackets = p.tsPackets;
  }
  a.tsPacketsMode = p.tsPacketsMode;

  if (p.sourceMacMode == MODE_AUTO) {
    m_moipFpgaHal.SetTxSourceMac(connector, p.nicMac);
  } else if (p.sourceMacMode == MODE_MANUAL_PORT) {
    m_moipFpgaHal.SetTxSourceMac(connector, p.sourceMac);
    a.sourceMac = p.sourceMac;
  }
  a.sourceMacMode = p.sourceMacMode;

  if (p.sourceIpMode == MODE_AUTO) {
    m_moipFpgaHal.SetTxSourceIp(connector, p.nicIp);
  } else if (p.sourceIpMode == MODE_MANUAL_PORT) {
    m_moipFpgaHal.SetTxSourceIp(connector, p.sourceIp);
    a.sourceIp = p.sourceIp;
  }
  a.sourceIpMode = p.sourceIpMode;

  m_moipFpgaHal.SetTxSourcePort(connector, static_cast<unsigned short>(p.sourcePort));
  m_moipFpgaHal.SetTxEncapsulationMode(connector, p.encapsulation);
  a.sourcePort = p.sourcePort;
  a.encapsulation = p.encapsulation;

  m_moipFpgaHal.SetTxDestinationIp(connector, p.destinationIp);
  if (p.destinationIp.IsMulticast()) {
    m_logger.debug("%s() destip is multicast", "UpdateTx");
    // A multicast MAC follows from the address. A unicast destination keeps the MAC found last,
    // which HandleVars clears when the address changes.
    p.destinationMac = GetMulticastMacAddress(p.destinationIp);
    m_receiverLost = false;
  } else {
    m_logger.debug("%s() destip is unicast", "UpdateTx");
    m_receiverConfig.receiverIp = p.destinationIp;
  }
  // The comparison needs the old applied address, so it must stand before the next line.
  if (a.destinationIp != p.destinationIp) m_receiverLost = false;  // a new receiver is searched for
  a.destinationIp = p.destinationIp;
  m_moipFpgaHal.SetTxDestinationPort(connector, p.destinationPort);
  a.destinationPort = p.destinationPort;
  m_moipFpgaHal.SetTxDestinationMac(connector, p.destinationMac);
  a.destinationMac = p.destinationMac;

  // The FEC fields change between the two reset writes, so the FEC never runs with new columns and
  // old rows.
  m_moipFpgaHal.SetTxFecReset(connector, ENABLE_DISABLED);
  m_moipFpgaHal.SetTxFecState(connector, static_cast<IpFec_e>(p.fecState));
  m_moipFpgaHal.SetTxFecColumns(connector, p.fecColumns);
  m_moipFpgaHal.SetTxFecRows(connector, p.fecRows);
  m_moipFpgaHal.SetTxFecBlockAlignment(connector, static_cast<Enable_e>(p.fecBlockAlignment));
  m_moipFpgaHal.SetTxFecReset(connector, ENABLE_ENABLED);
  a.fecState = p.fecState;
  a.fecColumns = p.fecColumns;
  a.fecRows = p.fecRows;
  a.fecBlockAlignment = p.fecBlockAlignment;

  m_statusEvent = m_schedule.AddEvent(StatusFunctor(), STATUS_PERIOD_MS, true);
  // Starts after the applied destination and m_receiverConfig are set, as it uses both.
  StartReceiverMonitor();

  if (p.outputEnable == ENABLE_ENABLED) {
    m_logger.debug("Plan to reenable the output");
    const bool unicast = IsUnicast(a.destinationIp);
    const bool detected = a.destinationMac.IsValid();
    m_logger.debug("isUnicastDestIp %d, isDestMacDetected %d", unicast ? 1 : 0, detected ? 1 : 0);
    // Without a MAC a unicast channel stays off; UpdateDstMacAddress brings the program back here
    // once the receiver answers.
    if (!unicast || detected) m_moipFpgaHal.SetTxState(connector, true);
  }
  a.outputEnable = p.outputEnable;
  m_updateNeeded = false;
}

XP::CMacAddress IpTxInterface::GetMulticastMacAddress(const XP::CIpAddress& address) {
  const XP::CMacAddress mac = Vireo::GetMulticastMacAddress(address);
  m_logger.debug("%s()%d: MAC address %s", "GetMulticastMacAddress", __LINE__, mac.ToString(true).c_str());
  return mac;
}

void IpTxInterface::UpdateDstMacAddress(const XP::CMacAddress& mac) {
  if (!mac.IsValid()) {
    // The channel keeps sending to the last MAC, but the receiver is reported as not found
    // until one answers again.
    m_logger.error("%s(): Lost Unicast Receiver.", "UpdateDstMacAddress");
    Guard_t lock(m_mutex);
    m_receiverLost = true;
    return;
  }
  m_logger.debug("%s(): Got new Unicast Receiver IP address %s.", "UpdateDstMacAddress", mac.ToString(true).c_str());
  {
    Guard_t lock(m_mutex);
    m_streamInfo.pending.destinationMac = mac;
    m_receiverLost = false;
    m_updateNeeded = true;
  }
  // This runs on the monitor's thread, and UpdateTx may read the engine for the automatic packet
  // count, so the thread is attached for the call.
  Talon::CDataEngine::AttachThread();
  UpdateTx();
  Talon::CDataEngine::DetachThread();
}

void IpTxInterface::StartReceiverMonitor() {
  m_logger.debug("%s", "StartReceiverMonitor");
  // A multicast destination needs no search, as its MAC is computed.
  if (!IsUnicast(m_streamInfo.applied.destinationIp)) return;
  m_logger.debug("%s it's unicast", "StartReceiverMonitor");
  m_receiverMonitor.Configure(m_receiverConfig);
  m_receiverMonitor.Start();
}

void IpTxInterface::StopReceiverMonitor() {
  // Stop, not StopAndWait: UpdateTx may be running inside the monitor's own callback and would
  // wait for itself.
  if (IsUnicast(m_streamInfo.applied.destinationIp)) m_receiverMonitor.Stop();
}
