// IpTxInterface: construction, data groups, the start-up read, the write and change
// handlers, the input queries and destruction. See IpTxInterface.h.
#include "IpTxInterface.h"

#include "MpegIp.h"
#include "ReceiverKit.h"
#include "Str.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

// Keeps the wanted settings of the MPEG-over-IP output and hands them on to the FPGA. Construction
// creates the variable groups, reads the stored values and programs the channel once. Later,
// HandleVars and HandleEvent change the pending half of m_streamInfo and set m_updateNeeded, and
// UpdateTx programs the channel and brings the applied half up to date. Writes wait for
// DoApplySettings, while a change event ends in UpdateTx itself. m_mutex guards the shared state
// and is released before Publish, because a published mpegiptxNic comes back through HandleEvent.
typedef std::lock_guard<std::recursive_mutex> Guard_t;

Talon::CParam Request(std::initializer_list<std::string> keys) { return ReceiverVars::Request(keys); }

}  // namespace

// Passes an empty resolver, which the other constructor does not hand on, so the monitor keeps its
// own.
IpTxInterface::IpTxInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule)
    : IpTxInterface(engine, memory, schedule, ReceiverMonitor::Resolver_t()) {}

IpTxInterface::IpTxInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule,
                             const ReceiverMonitor::Resolver_t& resolver)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_moipFpgaHal(memory),
      m_engine(engine),
      m_logger(log4cpp::Category::getInstance("kestrel.iptxinterface")),
      m_oid(0),
      m_schedule(schedule) {
  // The order of this body matters. The periods, the resolver and the subscription must be in
  // place before UpdateTx, which may already start the monitor for a unicast destination. SetupDG
  // creates the variables that UpdateVars then reads, and UpdateVars sets the flag without which
  // UpdateTx would return at once.
  m_receiverConfig.foundPeriodMs = RECEIVER_FOUND_PERIOD_MS;
  m_receiverConfig.searchPeriodMs = RECEIVER_SEARCH_PERIOD_MS;
  if (resolver) m_receiverMonitor.SetResolver(resolver);
  m_receiverMonitor.Subscribe(MacFunctor());
  SetupDG();
  UpdateVars();
  UpdateTx();
}

IpTxInterface::~IpTxInterface() {
  // No change event may arrive once this returns; one under way on another thread ends first.
  m_engine.UnsubscribeAllAndWait(this);
  // The handle is copied under the lock because UpdateTx replaces m_statusEvent; the wait then
  // works on the copy, with the lock released.
  XP::CSchedule::CEvent status;
  {
    Guard_t lock(m_mutex);
    status = m_statusEvent;
  }
  // Neither wait holds m_mutex: the status pass and the monitor's callback both take it.
  status.CancelAndWait();
  m_receiverMonitor.Unsubscribe(MacFunctor());
  m_receiverMonitor.StopAndWait();
}

// The constructor subscribes and the destructor unsubscribes with separately built functors. Both
// must name the same method and object, so both take them from here.
ReceiverMonitor::MacFunctor_t IpTxInterface::MacFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&IpTxInterface::UpdateDstMacAddress)
      .Bind<&IpTxInterface::UpdateDstMacAddress>(this);
}

XP::CFunctor<void()> IpTxInterface::StatusFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&IpTxInterface::UpdateStatus).Bind<&IpTxInterface::UpdateStatus>(this);
}

// A failed read gives an empty text, so callers cannot tell it from an empty variable. An unknown
// adapter, for example, yields an empty name, which matches neither eth0 nor eth1.
std::string IpTxInterface::ReadText(const std::string& label, const Talon::COid& instance) const {
  Talon::CRet ret = m_engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToString("") : std::string();
}

// The name carries its instance, as in "outputState.0". A failed read gives an empty text here
// too.
std::string IpTxInterface::ReadByName(const std::string& fullName) const {
  Talon::CRet ret = m_engine.GetVarByName(Talon::DB_AUTH_USER, fullName);
  return ret.Success() ? ret.Val().ToString("") : std::string();
}

// Call this without m_mutex: the engine can answer the write with a change event, and HandleEvent
// takes that lock.
void IpTxInterface::Publish(const std::string& label, const std::string& value) {
  m_engine.UpdateVar(label, m_oid, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

// On failure the result is left as it was, so a caller that ignores the return value must pass a
// fresh CParam and then finds no rows in it.
bool IpTxInterface::GetValues(const Talon::CParam& request, Talon::CParam& result) const {
  Talon::CRet ret = m_engine.GetVars(Talon::DB_AUTH_USER, request);
  if (!ret.Success()) return false;
  result = ret.Val();
  return true;
}

// Returns a copy made under the lock, so that applied and pending come from the same moment, even
// while another thread is programming.
IpTxInterface::TxStreamInfo_t IpTxInterface::GetStreamInfo() const {
  Guard_t lock(m_mutex);
  return m_streamInfo;
}

bool IpTxInterface::IsUpdateNeeded() const {
  Guard_t lock(m_mutex);
  return m_updateNeeded;
}

void IpTxInterface::SetupDG() {
  m_logger.debug("%s", "SetupDG");
  m_engine.CreateList("MpegIpTx", m_oid, this, nullptr, Talon::CParam(), Talon::CParam());
  Talon::CParam stored;
  Talon::CParam init(Talon::PARAM_OBJECT);
  // No row for mpegiptxNic means that no adapter was ever stored. The default is then an adapter
  // whose networkadapterIndex is "0"; if there is none, init stays empty and the group is created
  // without an initial NIC.
  if (GetValues(Talon::CParam("mpegiptxNic" + m_oid.OidStr()), stored) && stored["mpegiptxNic"].Length() == 0) {
    Talon::CParam indexes;
    GetValues(Talon::CParam("networkadapterIndex%"), indexes);
    const Talon::CParam& rows = indexes["networkadapterIndex"];
    for (size_t i = 0; i < rows.Length(); ++i) {
      const std::string instance = rows.GetKey(i);
      if (rows[instance].ToString("") != "0") continue;
      m_logger.debug("Found the default NIC %s", instance.c_str());
      init["mpegiptxNic"] = instance;  // the last row with index 0 wins
    }
  }
  // Our engine makes a group's variables only when the group is created, so it is created
  // also when a NIC is stored (a stored value wins over the initial one).
  m_engine.CreateGroup("MpegIpTx", m_oid, this, init, Talon::CParam(), Talon::CParam());
  m_engine.CreateGroup("MpegIpTxFec", m_oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());

  // Read after CreateGroup, since the variable exists from then on and holds either the stored
  // adapter or the default chosen above.
  const std::string nic = ReadText("mpegiptxNic", m_oid);
  Talon::CParam indexes;
  GetValues(Talon::CParam("networkadapterIndex%"), indexes);
  const Talon::CParam& rows = indexes["networkadapterIndex"];
  for (size_t i = 0; i < rows.Length(); ++i) {
    // The address is subscribed if the adapter is among the present rows. A stored adapter that
    // has gone gets no subscription here; TakeAdapter makes one when another is chosen.
    if (rows.GetKey(i) != nic) continue;
    m_logger.debug("register nic address %s", nic.c_str());
    m_engine.SubscribeVar("networkadapterIpAddress", this, nic);
  }
  // The input variables matter for two things in HandleEvent: the automatic packet count and the
  // choice of the stream id monitor. Instance .2 is the MPEG/IP input, whose own packet count and
  // adapter are followed as well.
  m_engine.SubscribeVar("inputPrimarySrc", this, ".0");
  m_engine.SubscribeVar("inputBackupSrc", this, ".0");
  m_engine.SubscribeVar("inputInputActive", this, ".0");
  m_engine.SubscribeVar("mpegiprxTsPacketsPerIpPacket", this, ".2");
  m_engine.SubscribeVar("mpegiptxNic", this, ".0");
  m_engine.SubscribeVar("mpegiprxNic", this, ".2");
}

// Fills pending from the stored variables and leaves applied alone until UpdateTx. The receiver's
// MAC is not among them, so after a start a unicast output stays off until the monitor has found
// it.
void IpTxInterface::UpdateVars() {
  m_logger.debug("%s", "UpdateVars");
  auto number = [this](const char* label) { return Talon::CParam(ReadText(label, m_oid)).ToUInt32(0); };
  const std::string nic = ReadText("mpegiptxNic", m_oid);
  const Talon::COid nicOid(nic);
  const std::string nicName = ReadText("networkadapterName", nicOid);
  const std::string nicIp = ReadText("networkadapterIpAddress", nicOid);
  const std::string destination = ReadText("mpegiptxDestinationIp", m_oid);
  const std::string sourceIp = ReadText("mpegiptxSourceIp", m_oid);
  const std::string sourceMac = ReadText("mpegiptxSourceMac", m_oid);
  // The stored state belongs to the stored output type: with SRT or Zixi selected this
  // channel must not start transmitting beside them.
  const bool selected = Talon::CParam(ReadByName("outputTransmitType.0")).ToUInt32(0) == OUTPUT_ID_MPEGIP;
  const uint32_t outputState = selected ? Talon::CParam(ReadByName("outputState.0")).ToUInt32(0) : static_cast<uint32_t>(ENABLE_DISABLED);

  Guard_t lock(m_mutex);
  TxStreamSettings_t& p = m_streamInfo.pending;
  p.nicOid = nic;
  p.nicName = nicName;
  p.nicIp = nicIp;
  // The MAC is not read from a variable but derived from the adapter's instance id, so a new
  // address on the same adapter leaves it unchanged.
  p.nicMac = MpegIp::OidToMac(nicOid);
  p.destinationIp = destination;
  p.destinationPort = static_cast<uint16_t>(number("mpegiptxDestinationPort"));
  p.sourceIpMode = number("mpegiptxSourceIpMode");
  p.sourceIp = sourceIp;
  p.sourcePort = number("mpegiptxSourcePort");
  p.tsPacketsMode = number("mpegiptxTsPacketsMode");
  p.tsPackets = number("mpegiptxTsPackets");
  // The setting counts from 1 and the hardware mode from 0: a stored 1 is programmed as 0.
  // HandleVars makes the same shift, and the two must stay alike.
  p.encapsulation = number("mpegiptxIpEncapsulation") - 1;
  p.sourceMacMode = number("mpegiptxSourceMacMode");
  p.sourceMac.Set(sourceMac);
  p.outputEnable = outputState;
  p.fecState = number("mpegiptxfecState");
  p.fecColumns = static_cast<uint8_t>(number("mpegiptxfecColumns"));
  p.fecRows = static_cast<uint8_t>(number("mpegiptxfecRows"));
  p.fecBlockAlignment = number("mpegiptxfecBlockAlignment");
  m_updateNeeded = true;
}

// Keeps the stored adapter if it still exists and otherwise takes the first row. Nothing is
// programmed here directly: the write of mpegiptxNic returns as a change event, which takes the
// adapter over and calls UpdateTx. Without any adapter the settings stay as they are.
void IpTxInterface::Initialize() {
  Talon::CRet ret = m_engine.GetGroups(Talon::DB_AUTH_USER, Talon::CParam("NetworkAdapter"), Talon::COid(".0"), 0);
  const Talon::CParam& rows = ret.Val()["NetworkAdapter"];
  const std::string stored = ReadByName("mpegiptxNic" + m_oid.OidStr());
  for (size_t i = 0; i < rows.Length(); ++i)
    if (rows.GetKey(i) == stored) return;
  if (rows.Length() == 0) return;
  Publish("mpegiptxNic", rows.GetKey(0));
  Publish("mpegiptxNetwork", "1");
}

// HandleOps fills pending but does not touch the hardware, so several writes taken before this
// call cost one programming, and one interruption of the output. If none of them set the flag,
// UpdateTx returns at once.
void IpTxInterface::DoApplySettings(const VarCache&) { UpdateTx(); }

void IpTxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), Talon::COid(op.Inst()), op.Value());
}

void IpTxInterface::TakeAdapter(const std::string& instance, const std::string& name, const std::string& address) {
  TxStreamSettings_t& p = m_streamInfo.pending;
  p.nicOid = instance;
  p.nicName = name;
  p.nicIp = address;
  p.nicMac = MpegIp::OidToMac(Talon::COid(instance));
  // Unsubscribe comes first: if the instance is the applied adapter itself, the reverse order
  // would remove the subscription just made and later address changes would be missed.
  m_engine.UnsubscribeVar("networkadapterIpAddress", this, m_streamInfo.applied.nicOid);
  m_engine.SubscribeVar("networkadapterIpAddress", this, instance);
  m_updateNeeded = true;
}

// Records a written setting in pending. The two adapter labels come first and return early,
// because they read from the engine and publish to it, which must happen outside the lock; the
// other labels are plain field updates under one lock.
void IpTxInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  const std::string text = value.ToString("");
  m_logger.debug("%s(): %s%s = %s", "HandleVars", label.c_str(), instance.OidStr().c_str(), text.c_str());
  const uint32_t number = value.ToUInt32(0);
  if (label == "mpegiptxNetwork") {
    Network_e network = NETWORK_2;
    XP::Str::ToNum(network, text);
    // NETWORK_1 stands for eth0; any other value selects eth1.
    const std::string wanted = network == NETWORK_1 ? "eth0" : "eth1";
    Talon::CRet ret = m_engine.GetGroups(Talon::DB_AUTH_USER, Talon::CParam("NetworkAdapter"), Talon::COid(".0"), 0);
    const Talon::CParam& rows = ret.Val()["NetworkAdapter"];
    for (size_t i = 0; i < rows.Length(); ++i) {
      const std::string row = rows.GetKey(i);
      Talon::CParam found;
      if (!GetValues(Request({"networkadapterName" + row, "networkadapterIpAddress" + row,
                              "networkconnectorLinkStatus" + row}),
                     found))
        continue;
      // A row must have a name, an address and a link status to count as an adapter. The link
      // status has to exist, but its value is not looked at, so an adapter without a link can
      // still be chosen.
      if (found["networkadapterName"].Length() == 0 || found["networkadapterIpAddress"].Length() == 0 ||
          found["networkconnectorLinkStatus"].Length() == 0)
        continue;
      const std::string name = found["networkadapterName"][row].ToString("");
      if (name != wanted) continue;
      {
        // The lock ends before Publish. The published mpegiptxNic then reaches HandleEvent, which
        // takes the same adapter again and programs the channel.
        Guard_t lock(m_mutex);
        TakeAdapter(row, name, found["networkadapterIpAddress"][row].ToString(""));
      }
      Publish("mpegiptxNic", row);
      return;
    }
    // No adapter has the wanted name: pending and mpegiptxNic keep the previous one.
    return;
  }
  if (label == "mpegiptxNic") {
    const Talon::COid oid(text);
    const std::string name = ReadText("networkadapterName", oid);
    const std::string address = ReadText("networkadapterIpAddress", oid);
    {
      Guard_t lock(m_mutex);
      TakeAdapter(text, name, address);
    }
    // Keeps the network choice in step with a directly written adapter: eth0 gives "1", another
    // name gives "2".
    Publish("mpegiptxNetwork", name == "eth0" ? "1" : "2");
    return;
  }

  Guard_t lock(m_mutex);
  TxStreamSettings_t& p = m_streamInfo.pending;
  if (label == "mpegiptxDestinationIp") {
    const XP::CIpAddress destination(text);
    // A repeated write keeps the receiver's MAC: clearing it would switch a unicast output
    // off at the next unrelated programming until the next search found it again.
    if (destination != p.destinationIp) p.destinationMac = XP::CMacAddress();
    p.destinationIp = destination;
  } else if (label == "mpegiptxDestinationPort") {
    p.destinationPort = static_cast<uint16_t>(number);
  } else if (label == "mpegiptxSourceIpMode") {
    p.sourceIpMode = number;
  } else if (label == "mpegiptxSourceIp") {
    p.sourceIp = text;
  } else if (label == "mpegiptxSourcePort") {
    p.sourcePort = number;
  } else if (label == "mpegiptxTsPacketsMode") {
    p.tsPacketsMode = number;
  } else if (label == "mpegiptxTsPackets") {
    p.tsPackets = number;
  } else if (label == "mpegiptxIpEncapsulation") {
    p.encapsulation = number - 1;
  } else if (label == "mpegiptxSourceMacMode") {
    p.sourceMacMode = number;
  } else if (label == "mpegiptxSourceMac") {
    p.sourceMac.Set(text);  // an unparsable text keeps the previous MAC
  } else if (label == "mpegiptxfecState") {
    p.fecState = number;
  } else if (label == "mpegiptxfecColumns") {
    p.fecColumns = static_cast<uint8_t>(number);
  } else if (label == "mpegiptxfecRows") {
    p.fecRows = static_cast<uint8_t>(number);
  } else if (label == "mpegiptxfecBlockAlignment") {
    p.fecBlockAlignment = number;
  } else {
    // A label that is not handled leaves the flag alone, so it cannot cause a programming that
    // would interrupt the output.
    return;
  }
  m_updateNeeded = true;
}

// Handles changes of the variables subscribed in SetupDG and TakeAdapter. The branches set
// m_updateNeeded where the channel is affected, and the UpdateTx at the end does nothing when the
// flag is clear.
void IpTxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                const std::string& newValue, const Talon::CParam&) {
  m_logger.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
                 oldValue.c_str(), newValue.c_str());
  if (label == "networkadapterIpAddress") {
    m_logger.debug("networkadapterIpAddress updated to %s", newValue.c_str());
    Guard_t lock(m_mutex);
    m_streamInfo.pending.nicIp = newValue;
    m_updateNeeded = true;
  } else if (label == "mpegiprxTsPacketsPerIpPacket") {
    m_logger.debug("mpegiprxTsPacketsPerIpPacket updated to %s", newValue.c_str());
    Guard_t lock(m_mutex);
    // The input's count matters in automatic mode alone; in manual mode the output is spared an
    // interruption. Testing the applied mode is enough, because a mode still pending has already
    // set the flag.
    if (m_streamInfo.applied.tsPacketsMode == MODE_AUTO) {
      m_logger.debug("tsPacketsMode is auto now, so update");
      m_updateNeeded = true;
    }
  } else if (label == "mpegiptxNic") {
    m_logger.debug("mpegiptxNic updated to %s", newValue.c_str());
    // The engine is read before the lock is taken, so m_mutex covers just the change of the shared
    // state.
    const Talon::COid oid(newValue);
    const std::string name = ReadText("networkadapterName", oid);
    const std::string address = ReadText("networkadapterIpAddress", oid);
    Guard_t lock(m_mutex);
    TakeAdapter(newValue, name, address);
  } else if (label == "inputPrimarySrc" || label == "inputBackupSrc" || label == "inputInputActive") {
    m_logger.debug("lable: %s updated to %s", label.c_str(), newValue.c_str());
    {
      Guard_t lock(m_mutex);
      // A new source can change the count, for example from 7 to the MPEG/IP input's own value.
      if (m_streamInfo.applied.tsPacketsMode == MODE_AUTO) {
        m_logger.debug("tsPacketsMode is auto now, so update");
        m_updateNeeded = true;
      }
    }
    SelectStreamIdMonitor();
  } else if (label == "mpegiprxNic") {
    SelectStreamIdMonitor();
  }
  UpdateTx();
}

// Writes the choice straight to the FPGA, not through pending and UpdateTx. The port matters for
// the MPEG/IP input, and other inputs get PORT_0. The engine is read before the lock, which keeps
// this write from falling into the middle of a programming.
void IpTxInterface::SelectStreamIdMonitor() {
  const InputId_e id = GetActiveInputId();
  const MoipFpgaHal::PortSelection_e port = id == INPUT_MPEGIP ? GetIpInputSelectPort() : MoipFpgaHal::PORT_0;
  Guard_t lock(m_mutex);
  m_moipFpgaHal.SetTxStreamIdMonitor(id, port);
}

unsigned int IpTxInterface::GetActiveInputType() const {
  return static_cast<unsigned int>(InputSelection::GetActiveInputType(m_engine));
}

InputId_e IpTxInterface::GetActiveInputId() const { return InputSelection::GetActiveInputId(m_engine); }

// Anything but eth1 gives PORT_0, also when the adapter or its name cannot be read.
MoipFpgaHal::PortSelection_e IpTxInterface::GetIpInputSelectPort() const {
  const std::string nic = ReadText("mpegiprxNic", Talon::COid(2));
  const std::string name = ReadText("networkadapterName", Talon::COid(nic));
  return name == "eth1" ? MoipFpgaHal::PORT_1 : MoipFpgaHal::PORT_0;
}
