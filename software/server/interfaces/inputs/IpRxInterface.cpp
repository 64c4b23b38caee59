// The FPGA MPEG-over-IP receiver: data-engine objects, settings and the programming of the
// FPGA's receive port.
#include "IpRxInterface.h"

#include "MpegIp.h"
#include "MpegIpRxShared.h"
#include "Str.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "vireo/NetAddress.h"

namespace {

// Turns the receiver's data-engine settings into the programming of one FPGA receive port. Two
// copies of the settings carry the work: writes and change events fill the requested one and set
// m_Dirty, and UpdateRx copies it to the applied one while it programs the port. UpdateRx runs at
// the end of a transaction and after each change event, and does nothing unless m_Dirty is set.
// While reception is on, two repeating events publish the status and announce the adapter; each
// reprogramming cancels them and starts them again if needed.
template <void (IpRxInterface::*M)()>
XP::CFunctor<void()> BindJob(IpRxInterface* owner) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(owner);
}

// XP::Str::ToNum into a value that starts as fallback (kept when the text is no number).
int ToNumber(const std::string& text, int fallback) {
  int value = fallback;
  XP::Str::ToNum(value, text);
  return value;
}

// Matches the adapter's name, not its instance. Any other name, an empty one included, gives
// IPCONNECTOR_INVALID.
IpConnector_e ConnectorOf(const std::string& name) {
  if (name == "eth0") return IPCONNECTOR_ETH0;
  if (name == "eth1") return IPCONNECTOR_ETH1;
  return IPCONNECTOR_INVALID;
}

}  // namespace

// --- construction and destruction ------------------------------------------------------------

IpRxInterface::IpRxInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule,
                             std::function<void()> restoreInternalPort)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Fpga(memory),
      m_DataEngine(engine),
      m_Log(log4cpp::Category::getInstance("vmx7400.iprxinterface")),
      m_Oid(static_cast<int>(INPUT_MPEGIP)),
      m_Schedule(schedule),
      m_Vars(engine, INPUT_MPEGIP, "mpegiprx"),
      m_RestoreInternalPort(std::move(restoreInternalPort)) {
  m_IgmpSocket = -1;
  // The order counts: the socket must exist before UpdateRx may join a group, the data-engine
  // objects before UpdateVars reads them, and UpdateVars must set m_Dirty or UpdateRx would return
  // at once.
  CreateSocket();
  SetupDG();
  UpdateVars();
  UpdateRx();
}

IpRxInterface::~IpRxInterface() {
  // Copies of the handles, taken under the lock because UpdateRx replaces the members. The jobs
  // are bound to this object's bare pointer, so they must have ended before it goes.
  XP::CSchedule::CEvent status, arp;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    status = m_StatusEvent;
    arp = m_ArpEvent;
  }
  // Waited for outside the lock: a pass under way may be waiting for it.
  status.CancelAndWait();
  arp.CancelAndWait();
  // Comes before the socket is closed, since a change event can still reach UpdateRx, which joins
  // and leaves groups.
  m_DataEngine.UnsubscribeAllAndWait(this);
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Closing the socket drops the membership; the FPGA port is left as it is.
  DestroySocket();
}

void IpRxInterface::SetupDG() {
  m_Log.debug("%s", "SetupDG");
  m_Vars.CreateInputSrcRow("MPEG/IP", this);
  m_DataEngine.CreateList("MpegIpRx", m_Oid, this, nullptr, Talon::CParam(), Talon::CParam());
  MpegIpRx::CreateFirstStartGroup(m_Vars, this, m_Log);
  MpegIpRx::DeclareIgmpList(m_Vars, this);
  MpegIpRx::PublishInitialStatus(m_Vars);
  MpegIpRx::SubscribeOwn(m_Vars, this, m_Log);
}

bool IpRxInterface::GetValues(const Talon::CParam& request, Talon::CParam& out) const {
  return m_Vars.GetValues(request, out);
}

void IpRxInterface::Initialize() {
  const Talon::CParam table = m_Vars.ReadAdapterTable();
  const std::string nic = Read("mpegiprxNic");
  bool found = false;
  for (size_t i = 0; i < table.Length() && !found; ++i) found = table.GetKey(i) == nic;
  // A stored NIC that is not in the adapter table is replaced by the table's first: with adapters
  // A and B and a stored C, A is written. An empty table leaves the setting alone.
  if (table.Length() > 0 && !found) Publish("mpegiprxNic", table.GetKey(0));
  Publish("mpegiprxPacketPresence", "0");
  // The internal stream's set-up (run by the input selection just before) claims connector
  // 1: a receiver on eth1 takes it back.
  bool reclaim;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    reclaim = m_HoldsPort1;
    // No setting has changed, so without this UpdateRx would return before programming connector 1
    // again.
    if (reclaim) m_Dirty = true;
  }
  if (reclaim) UpdateRx();
}

// --- settings ------------------------------------------------------------------------------

IpRxInterface::Adapter_t IpRxInterface::ReadAdapter(const std::string& instance) const {
  Adapter_t adapter;
  // An empty instance gives an adapter without name, address or MAC, for which SendGratuitousArp
  // sends nothing.
  if (instance.empty()) return adapter;
  const Talon::COid oid(instance);
  adapter.name = m_Vars.ReadText("networkadapterName", oid);
  adapter.ip = XP::CIpAddress(m_Vars.ReadText("networkadapterIpAddress", oid));
  // The MAC is derived from the instance itself; no variable is read for it.
  adapter.mac = MpegIp::OidToMac(oid);
  return adapter;
}

// Gives "0" both for an empty instance and for a status that is no number.
std::string IpRxInterface::ReadLinkStatus(const std::string& instance) const {
  if (instance.empty()) return "0";
  return std::to_string(ToNumber(m_Vars.ReadText("networkconnectorLinkStatus", Talon::COid(instance)), 0));
}

void IpRxInterface::TakeAdapter(const std::string& instance, bool asNic) {
  const Adapter_t adapter = ReadAdapter(instance);
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  RxStreamSettings_t& r = m_StreamInfo.requested;
  if (asNic) r.nic = instance;
  r.nicName = adapter.name;
  r.nicIp = adapter.ip;
  r.nicMac = adapter.mac;
  m_Dirty = true;
}

void IpRxInterface::UpdateVars() {
  m_Log.debug("%s", "UpdateVars");
  const std::string nic = Read("mpegiprxNic");
  const Adapter_t adapter = ReadAdapter(nic);
  const XP::CIpAddress destination(Read("mpegiprxDestinationIp"));
  // Keeps the low 16 bits, so 70000 becomes 4464. HandleVars masks a written port in the same way.
  const unsigned port = Talon::CParam(Read("mpegiprxDestinationPort")).ToUInt32(0) & 0xFFFF;
  const int mode = ToNumber(Read("mpegiprxStreamMode"), 0);
  const int filter = ToNumber(Read("mpegiprxIgmpFilterMode"), 0);
  const int state = ToNumber(Read("inputsrcState"), 0);

  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  RxStreamSettings_t& r = m_StreamInfo.requested;
  r.nic = nic;
  r.nicMac = adapter.mac;
  r.nicName = adapter.name;
  r.nicIp = adapter.ip;
  r.destinationIp = destination;
  r.destinationPort = static_cast<unsigned short>(port);
  r.streamMode = static_cast<IpStreamMode_e>(mode);
  r.igmpFilterMode = static_cast<IgmpFilterMode_e>(filter);
  r.rxState = static_cast<Enable_e>(state);
  // Makes the next UpdateRx skip the IGMP leave; when the constructor calls this, no group has
  // been joined yet.
  m_StreamInfo.applied.groupJoined = false;
  m_Dirty = true;
}

void IpRxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), Talon::COid::Str2Oid(op.Inst().OidStr()), op.Value());
}

// The cache is not needed, because HandleVars has already put the values into requested. Settings
// written together are thus programmed in one go.
void IpRxInterface::DoApplySettings(const VarCache&) { UpdateRx(); }

void IpRxInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  const std::string text = value.ToString();
  m_Log.debug("%s(): %s%s = %s", "HandleVars", label.c_str(), instance.OidStr().c_str(), text.c_str());
  if (label == "mpegiprxNic") {
    TakeAdapter(text, true);
    std::string previous;
    {
      std::lock_guard<std::recursive_mutex> lock(m_Lock);
      // The applied NIC is the one wanted here: TakeAdapter has just overwritten the requested
      // one, while applied changes only in UpdateRx. It is empty until a NIC has been programmed.
      previous = m_StreamInfo.applied.nic;
    }
    Publish("mpegiprxLinkStatus", ReadLinkStatus(text));
    if (!previous.empty()) {
      // The old subscriptions go before the new ones are made. If the same adapter is written
      // again, the reverse order would remove what was just subscribed.
      m_DataEngine.UnsubscribeVar("networkadapterIpAddress", this, previous);
      m_DataEngine.UnsubscribeVar("networkconnectorLinkStatus", this, previous);
    }
    if (!text.empty()) {
      m_DataEngine.SubscribeVar("networkconnectorLinkStatus", this, text);
      m_DataEngine.SubscribeVar("networkadapterIpAddress", this, text);
    }
  } else if (label == "mpegiprxStreamMode") {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_StreamInfo.requested.streamMode = static_cast<IpStreamMode_e>(value.ToUInt32(0));
    m_Dirty = true;
  } else if (label == "mpegiprxDestinationIp") {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_StreamInfo.requested.destinationIp = XP::CIpAddress(text);
    m_Dirty = true;
  } else if (label == "mpegiprxDestinationPort") {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_StreamInfo.requested.destinationPort = static_cast<unsigned short>(value.ToUInt32(0) & 0xFFFF);
    m_Dirty = true;
  } else if (label == "mpegiprxIgmpFilterMode") {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_StreamInfo.requested.igmpFilterMode = static_cast<IgmpFilterMode_e>(value.ToUInt32(0));
    m_Dirty = true;
  } else if (label == "mpegiprxCountReset") {
    // Acts at once, like the IGMP report below, without m_Dirty or a reprogramming of the port.
    ResetCounters();
  } else if (label == "mpegiprxSendIgmpReport") {
    SendUnsolicitedIgmpReport();
  } else {
    // The InputSrc row's writes land here too; inputsrcState acts through its change event.
    m_Log.error("%s() unhandled op. %s", "HandleVars", label.c_str());
  }
}

void IpRxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                const std::string& newValue, const Talon::CParam&) {
  const std::string inst = instance.OidStr();
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), inst.c_str(), oldValue.c_str(),
              newValue.c_str());
  if (label == "inputsrcState") {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_StreamInfo.requested.rxState = static_cast<Enable_e>(ToNumber(newValue, ENABLE_DISABLED));
    m_Dirty = true;
  } else if (label == "networkadapterIpAddress") {
    m_Log.debug("networkadapterIpAddress updated to %s", newValue.c_str());
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The port has to be programmed again because in unicast mode the adapter's own address is the
    // destination the FPGA receives on.
    m_StreamInfo.requested.nicIp = XP::CIpAddress(newValue);
    m_Dirty = true;
  } else if (label == "networkconnectorLinkStatus") {
    std::string applied, requested;
    {
      std::lock_guard<std::recursive_mutex> lock(m_Lock);
      applied = m_StreamInfo.applied.nic;
      requested = m_StreamInfo.requested.nic;
    }
    // Link changes of an adapter that is not the programmed one are ignored.
    if (inst == applied) {
      const int link = ToNumber(newValue, 0);
      if (link == LINK_STATUS_UP) {
        // Sets m_Dirty, so the UpdateRx at the end of this handler programs the port anew. If
        // reception is on, that also joins a multicast group again and announces the adapter on
        // the restored link.
        TakeAdapter(inst, false);
        m_DataEngine.UnsubscribeVar("networkadapterIpAddress", this, applied);
        if (!requested.empty()) m_DataEngine.SubscribeVar("networkadapterIpAddress", this, requested);
      }
      // A link going down changes nothing on the FPGA.
      Publish("mpegiprxLinkStatus", std::to_string(link));
    }
  } else if (label == "mpegiprxNic") {
    m_Log.debug("mpegiprxNic updated to %s", newValue.c_str());
    TakeAdapter(newValue, true);
    Publish("mpegiprxLinkStatus", ReadLinkStatus(newValue));
  }
  UpdateRx();
}

// --- programming -----------------------------------------------------------------------------

void IpRxInterface::UpdateRx() {
  m_Log.debug("%s()", "UpdateRx");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Programming interrupts reception, so a call with nothing new must stop here.
  if (!m_Dirty) return;
  m_Log.debug("%s() dirty", "UpdateRx");
  RxStreamSettings_t& applied = m_StreamInfo.applied;
  const RxStreamSettings_t& requested = m_StreamInfo.requested;

  // The old events are cancelled before SubscribeAll overwrites their handles; otherwise they
  // could no longer be reached and would go on beside the new ones.
  UnsubscribeAll();
  // Sent while applied still describes the old group and adapter, which the lines below overwrite.
  if (applied.groupJoined) SendIgmpLeave();
  // Connector 1 carries the internal stream unless this receiver holds it.
  const bool heldPort1 = m_HoldsPort1;
  // When reception is disabled, switching off here is what stops the stream, since the call that
  // switches the port on is then skipped.
  m_Fpga.SetRxState(IPCONNECTOR_ETH0, false);
  if (heldPort1) m_Fpga.SetRxState(IPCONNECTOR_ETH1, false);

  const IpConnector_e port = ConnectorOf(requested.nicName);
  m_Log.debug("%s() nickname is %s", "UpdateRx", requested.nicName.c_str());
  // The adapter's details are copied before the join and SubscribeAll, because SendGratuitousArp
  // announces what is in applied.
  applied.nicName = requested.nicName;
  applied.nic = requested.nic;
  applied.nicMac = requested.nicMac;
  applied.nicIp = requested.nicIp;
  applied.connector = port;

  m_Fpga.SetNicMac(port, applied.nicMac);
  // Multicast receives on the group's address, unicast on the adapter's own. Any other mode leaves
  // the port's destination address as it was.
  if (requested.streamMode == IP_STREAM_MODE_MULTICAST)
    m_Fpga.SetRxDestinationIp(port, requested.destinationIp);
  else if (requested.streamMode == IP_STREAM_MODE_UNICAST)
    m_Fpga.SetRxDestinationIp(port, requested.nicIp);
  applied.streamMode = requested.streamMode;
  // Keeps the configured address even in unicast mode, where the FPGA was given nicIp instead.
  applied.destinationIp = requested.destinationIp;
  m_Fpga.SetRxDestinationPort(port, requested.destinationPort);
  applied.destinationPort = requested.destinationPort;
  applied.igmpFilterMode = requested.igmpFilterMode;

  const bool receive = requested.rxState == ENABLE_ENABLED;
  if (receive) {
    if (applied.streamMode == IP_STREAM_MODE_MULTICAST) SendIgmpJoin();
    m_Fpga.SetRxState(port, true);
    SubscribeAll();
  }
  applied.rxState = requested.rxState;
  // Cleared under the same lock that setters take, so a setting that arrives during the
  // programming sets it again afterwards.
  m_Dirty = false;

  // Connector 1 goes back in three cases: the receiver moves from eth1 to eth0, is disabled on
  // eth1, or is programmed on eth1 while disabled, which has overwritten the port's settings.
  // Going from eth0 to eth0 touches nothing there.
  m_HoldsPort1 = receive && port == IPCONNECTOR_ETH1;
  if (m_HoldsPort1) {
    m_Log.warn("%s() receiving on eth1 takes connector 1 from the internal stream: the software inputs do not reach "
               "the FPGA",
               "UpdateRx");
  } else if ((heldPort1 || port == IPCONNECTOR_ETH1) && m_RestoreInternalPort) {
    // Programmed or left: connector 1 goes back to the internal stream.
    m_RestoreInternalPort();
  }
}

// --- periodic events -------------------------------------------------------------------------

void IpRxInterface::SubscribeAll() {
  m_Log.debug("%s()", "SubscribeAll");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_StatusEvent = m_Schedule.AddEvent(BindJob<&IpRxInterface::UpdateStatus>(this), STATUS_PERIOD_MS, true);
  // Announces the adapter now; the repeating event alone would leave it unannounced for the first
  // 180000 ms, three minutes.
  SendGratuitousArp();
  m_ArpEvent = m_Schedule.AddEvent(BindJob<&IpRxInterface::SendGratuitousArp>(this), ARP_PERIOD_MS, true);
}

void IpRxInterface::UnsubscribeAll() {
  m_Log.debug("%s()", "UnsubscribeAll");
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Cancels without waiting: UpdateRx calls this with m_Lock held, and a pass under way may need
  // that lock, so waiting here could deadlock.
  m_StatusEvent.Cancel();
  if (!m_ArpEvent.IsCancelled()) m_ArpEvent.Cancel();
}

void IpRxInterface::SendGratuitousArp() {
  XP::CIpAddress ip;
  std::string name;
  XP::CMacAddress mac;
  {
    // The values are copied so that, on the schedule's thread, the packet is sent with the lock
    // released.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    ip = m_StreamInfo.applied.nicIp;
    name = m_StreamInfo.applied.nicName;
    mac = m_StreamInfo.applied.nicMac;
  }
  m_Log.debug("%s() ip %s, nicName %s, mac is %s", "SendGratuitousArp", ip.GetIp().c_str(), name.c_str(),
              mac.ToString(true).c_str());
  if (ip == XP::CIpAddress() || name.empty() || !mac.IsValid()) return;
  Vireo::SendGratuitousArp(ip, name, mac);
}

// --- what the input selection reads ----------------------------------------------------------

std::string IpRxInterface::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // The programmed adapter's name, such as eth0, not its instance. A newly written NIC shows only
  // after UpdateRx.
  return m_StreamInfo.applied.nicName;
}

Enable_e IpRxInterface::GetReceiveState() const {
  // Reads the variable and not applied.rxState, so a change shows before it is programmed. Text
  // that is no number counts as 0.
  return static_cast<Enable_e>(ToNumber(Read("inputsrcState"), 0));
}

IpRxInterface::RxStreamInfo_t IpRxInterface::GetStreamInfo() const {
  // Both copies are taken under one lock, so the caller can compare applied with requested from
  // the same moment.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_StreamInfo;
}

std::vector<XP::CIpAddress> IpRxInterface::GetIgmpSources() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_IgmpSources;
}

bool IpRxInterface::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // True from the moment a setting is recorded until UpdateRx has programmed it.
  return m_Dirty;
}
