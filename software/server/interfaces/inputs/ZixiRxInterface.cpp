// The Zixi input: data-engine objects, settings, change handlers and the life of the
// receiver (see ZixiRxInterface.h).
#include "ZixiRxInterface.h"

#include "Str.h"
#include "ZixiRemoteRowV.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"
#include "vireo/PluginFactory.h"

namespace {

// Keeps a receiver configuration in step with the data engine and rebuilds the receiver when it
// has to change. A write passes from HandleOps to HandleVars and on to a setter, which stores the
// value under m_Lock and sets m_ConfigDirty; ApplyIfSelected then decides whether UpdateInput
// runs. A selection event takes the longer way through Initialize, which reads the stored settings
// again before it updates. UpdateInput hands the state and this object's steps to RunUpdateInput.
// SetUpInput connects a new receiver to PutTsPacket and the count handler, and TearDownInput must
// undo both subscriptions.
const InputId_e kZixiId = INPUT_ZIXI;

// The creator used when the constructor is given an empty one.
Vireo::ZixiTsInput* ZixiInput() { return Vireo::PluginFactory<Vireo::ZixiTsInput>::Instance().GetPlugin("zixi-in"); }

}  // namespace

// The groups come first, since the status update publishes into them. The selection subscription
// comes last, so no change event arrives before the rows exist and the stored remotes are loaded.
// m_ZixiSelected is still false during all this, so replaying the remotes builds no receiver.
ZixiRxInterface::ZixiRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, Creator_t creator)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Vars(engine, kZixiId, "zixiinput"),
      m_Schedule(schedule),
      m_Creator(creator ? creator : Creator_t(&ZixiInput)),
      m_Log(log4cpp::Category::getInstance("kestrel.zixirxinterface")) {
  SetupZixiReceiveDG();
  UpdateZixiInputStatus();
  m_Vars.Engine().RegOpDependencyValidator(m_Validator);
  m_Vars.SubscribeSelection(this);
}

// The order matters. The subscriptions are withdrawn and waited for before the receiver is stopped
// and torn down; otherwise a write or selection event still being handled could build a new
// receiver after the teardown.
ZixiRxInterface::~ZixiRxInterface() {
  SetReceiveState(ENABLE_DISABLED);
  m_Vars.Engine().UnsubscribeAllAndWait(this);
  Stop();
  TearDownInput();
}

void ZixiRxInterface::SetupZixiReceiveDG() {
  m_Log.debug("ZixiRxInterface::%s", "SetupZixiReceiveDG");
  m_Vars.CreateInputSrcRow("ZIXI", this);
  m_Vars.Engine().CreateGroup("ZixiInput", m_Vars.Instance(), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  m_Vars.Engine().CreateList("ZixiInputRemote", m_Vars.Instance(), this, nullptr, Talon::CParam(), Talon::CParam());
  InitializeZixiInputRemote();
  // 1 is the normal value, as in RateStatus.
  Publish("zixiinputRateExceedStatus", "1");
}

// Rows 8.1 and 8.2 exist from the first start on; every stored row is replayed.
void ZixiRxInterface::InitializeZixiInputRemote() {
  Talon::CServerDataEngine& engine = m_Vars.Engine();
  const std::string inst = m_Vars.Instance().OidStr();
  const char* const labels[] = {"zixiinputremoteHost", "zixiinputremotePort"};
  // Reads one column for all rows of the instance: for the host the request is
  // "zixiinputremoteHost.8.%". The result is keyed by row instance.
  auto read = [&](const char* label) {
    return engine.GetVars(Talon::DB_AUTH_USER, Talon::CParam(std::string(label) + inst + ".%")).Val()[label];
  };
  // Both columns must be empty before rows are inserted, so a list with only hosts or only ports
  // stored counts as existing and is left alone.
  if (read(labels[0]).Length() == 0 && read(labels[1]).Length() == 0) {
    m_Log.debug(" ZixiRxInterface::%s() ZixiInputRemote insertRow", "InitializeZixiInputRemote");
    for (const char* n : {".1", ".2"})
      engine.InsertRow("ZixiInputRemote", m_Vars.Instance(), Talon::COid(inst + n), Talon::CParam(Talon::PARAM_OBJECT),
                       Talon::CParam(), Talon::CParam());
  }
  // The columns are read again because the insert above may have added rows. Going through
  // HandleVars gives stored rows the same row check as later writes.
  for (const char* label : labels) {
    const Talon::CParam values = read(label);
    for (size_t r = 0; r < values.Length(); ++r) HandleVars(label, Talon::COid(values.GetKey(r)), values[r]);
  }
}

// --- start-up and settings ---------------------------------------------------------------

void ZixiRxInterface::Initialize() {
  m_Log.debug("ZixiRxInterface::%s", "Initialize");
  m_Vars.CheckNicAgainstTable();
  UpdateVars();
  UpdateInput(true);
}

// Copies the stored settings into m_Config and m_State through the setters, which leaves the
// object dirty. The remotes are not read here: they come from the replay in
// InitializeZixiInputRemote and from later writes. m_Lock is not held across the whole method,
// because SetLinkStatus publishes to the data engine.
void ZixiRxInterface::UpdateVars() {
  m_Log.debug("ZixiRxInterface::%s", "UpdateVars");
  const ReceiverVars::AdapterRow_t adapter = m_Vars.ReadAdapter(m_Vars.Read("zixiinputNic"));
  const std::string i = m_Vars.Instance().OidStr();
  Talon::CParam values;
  m_Vars.GetValues(ReceiverVars::Request({"inputsrcState" + i, "zixiinputStreamId" + i, "zixiinputRemoteId" + i,
                                          "zixiinputPassword" + i, "zixiinputIgnoreTlsCertError" + i,
                                          "zixiinputMaxLatency" + i, "zixiinputDecryptionMode" + i,
                                          "zixiinputDecryptionKey" + i, "zixiinputFecOverhead" + i}),
                   values);
  // A null value becomes an empty text, and number below turns that into 0.
  auto text = [&](const char* label) {
    const Talon::CParam& v = values[label][i];
    return v.IsNull() ? std::string() : v.ToString();
  };
  auto number = [&](const char* label) { return Talon::CParam(text(label)).ToUInt32(0); };
  SetNic(adapter.name);
  SetLocalIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
  SetReceiveState(static_cast<Enable_e>(number("inputsrcState")));
  SetStreamId(text("zixiinputStreamId"));
  SetRemoteId(text("zixiinputRemoteId"));
  SetPassword(text("zixiinputPassword"));
  // 2 means ignore certificate errors; any other stored value, a missing one included, turns
  // ignoring off.
  SetIgnoreTlsCertError(number("zixiinputIgnoreTlsCertError") == 2);
  SetMaxLatency(number("zixiinputMaxLatency"));
  SetDecryptionMode(Zixi::Translate(static_cast<ZixiCryptoMode_e>(number("zixiinputDecryptionMode"))));
  SetDecryptionKey(text("zixiinputDecryptionKey"));
  SetFecOverhead(number("zixiinputFecOverhead"));
}

void ZixiRxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

// Sends one write to its setter, then lets ApplyIfSelected act on the result. A label without a
// branch changes nothing here, but a setting left dirty earlier is still applied by that last
// step.
void ZixiRxInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  // Values are never logged: two of them are the password and the key.
  m_Log.debug("ZixiRxInterface::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  const uint32_t number = value.ToUInt32(0);
  if (label == "inputsrcState") {
    SetReceiveState(static_cast<Enable_e>(number));
  } else if (label == "zixiinputNic") {
    m_Vars.SelectNicByInstance(value.ToString(""), ReceiverVars::HooksOf(*this));
  } else if (label == "zixiinputNetwork") {
    int network = 0;
    XP::Str::ToNum(network, value.ToString(""));
    m_Vars.SelectNicByNetwork(network, ReceiverVars::HooksOf(*this));
  } else if (label == "zixiinputStreamId") {
    SetStreamId(value.ToString(""));
  } else if (label == "zixiinputRemoteId") {
    SetRemoteId(value.ToString(""));
  } else if (label == "zixiinputPassword") {
    SetPassword(value.ToString(""));
  } else if (label == "zixiinputIgnoreTlsCertError") {
    // Unlike in UpdateVars, a value other than 1 or 2 leaves the setting and the dirty flag as
    // they were.
    if (number == 2) SetIgnoreTlsCertError(true);
    else if (number == 1) SetIgnoreTlsCertError(false);
  } else if (label == "zixiinputMaxLatency") {
    SetMaxLatency(number);
  } else if (label == "zixiinputDecryptionMode") {
    SetDecryptionMode(Zixi::Translate(static_cast<ZixiCryptoMode_e>(number)));
  } else if (label == "zixiinputDecryptionKey") {
    SetDecryptionKey(value.ToString(""));
  } else if (label == "zixiinputFecOverhead") {
    SetFecOverhead(number);
  } else if (label == "zixiinputremoteHost" || label == "zixiinputremotePort") {
    // n counts from 1, and 0 stands for an instance that names no usable row.
    const uint32_t n = ZixiRemoteRowV::RowOf(instance.OidStr());
    if (n == 0) {
      m_Log.warn("ZixiRxInterface::%s() remote row %s ignored: rows are 1 to %u", "HandleVars",
                 instance.OidStr().c_str(), MAX_REMOTES);
    } else if (label == "zixiinputremoteHost") {
      SetRemoteHost(value.ToString(""), n);
    } else {
      SetRemotePort(static_cast<uint16_t>(number & 0xFFFF), n);
    }
  } else if (label == "zixiinputCountReset") {
    // Marks no setting dirty, so a reset by itself does not interrupt the stream.
    CountReset();
  }
  ApplyIfSelected();
}

void ZixiRxInterface::ApplyIfSelected() {
  bool apply;
  {
    // The decision is made under the lock, which is released before RequestClearBuffer: m_Lock
    // must not be held while this object writes to the data engine.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    apply = m_ZixiSelected.load() && m_ConfigDirty;
  }
  if (!apply) return;
  // The buffer is cleared before the rebuild, so the request comes ahead of packets from the new
  // receiver.
  m_Vars.RequestClearBuffer();
  UpdateInput(true);
}

// Nothing is left to apply at the end of a transaction, since HandleVars has already acted on each
// write.
void ZixiRxInterface::DoApplySettings(const VarCache&) { m_Log.debug("ZixiRxInterface::%s()", "DoApplySettings"); }

// --- change events -----------------------------------------------------------------------

void ZixiRxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                  const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  bool selected = false;
  if (!m_Vars.IsSelectionEvent(label, newValue, selected)) return;
  if (selected) {
    m_Log.debug("%s Primary or Backup Input Src is ZIXI", "HandleEvent");
    // The settings are read again in full, and the update is forced.
    Initialize();
  }
  // Stored after Initialize, so on a fresh selection ApplyIfSelected stays idle until the full
  // update is done. On deselection this flag is all that changes here; the handler itself does not
  // stop the receiver.
  m_ZixiSelected.store(selected);
}

// --- the setters -------------------------------------------------------------------------

void ZixiRxInterface::SetReceiveState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.wanted = state;
  m_ConfigDirty = true;
}

// Refreshes the wanted state from the data engine, reading before it takes the lock. It does not
// set m_ConfigDirty, so asking for the state never causes a rebuild by itself.
Enable_e ZixiRxInterface::GetReceiveState() {
  const Enable_e state = static_cast<Enable_e>(m_Vars.ReadNumber("inputsrcState"));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.wanted = state;
  return state;
}

void ZixiRxInterface::SetLinkStatus(LinkStatus_e link) {
  // Published before the lock is taken, by the rule that m_Lock is not held during data-engine
  // writes.
  Publish("zixiinputLinkStatus", std::to_string(static_cast<int>(link)));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.link = link;
  m_ConfigDirty = true;
}

std::string ZixiRxInterface::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Nic;
}

// Stores the adapter name only. The address the receiver uses is set separately, through
// SetLocalIpAddress.
void ZixiRxInterface::SetNic(const std::string& nic) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Nic = nic;
  m_ConfigDirty = true;
}

// One setter per field of m_Config: stores it and marks the object dirty.
#define ZIXI_SETTER(Name, Type, field)                 \
  void ZixiRxInterface::Name(Type value) {             \
    std::lock_guard<std::recursive_mutex> lock(m_Lock); \
    m_Config.field = value;                            \
    m_ConfigDirty = true;                              \
  }
// The new value is not compared with the stored one, so writing the same value again also marks
// the object dirty.
ZIXI_SETTER(SetLocalIpAddress, const XP::CIpAddress&, localIp)
ZIXI_SETTER(SetStreamId, const std::string&, streamId)
ZIXI_SETTER(SetRemoteId, const std::string&, remoteId)
ZIXI_SETTER(SetPassword, const std::string&, password)
ZIXI_SETTER(SetIgnoreTlsCertError, bool, ignoreTlsCertError)
ZIXI_SETTER(SetMaxLatency, uint32_t, maxLatency)
ZIXI_SETTER(SetFecOverhead, uint32_t, fecOverhead)
ZIXI_SETTER(SetDecryptionMode, Vireo::ZixiCryptoMode_e, decryptionMode)
ZIXI_SETTER(SetDecryptionKey, const std::string&, decryptionKey)
#undef ZIXI_SETTER

void ZixiRxInterface::InsertDefaultRemotes(uint32_t count) {
  // The setters below call this with m_Lock already held, which works because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.remotes.resize(m_Config.remotes.size() + count);
  m_ConfigDirty = true;
}

// Grows the list just far enough for row n: with 2 remotes and n = 5, 3 default rows are added and
// index 4 is written. The range check comes first, so the list cannot grow past MAX_REMOTES
// through this call.
bool ZixiRxInterface::SetRemoteHost(const std::string& host, uint32_t n) {
  if (n == 0 || n > MAX_REMOTES) return false;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (n > m_Config.remotes.size()) InsertDefaultRemotes(n - static_cast<uint32_t>(m_Config.remotes.size()));
  m_Config.remotes[n - 1].host = host;
  m_ConfigDirty = true;
  return true;
}

// Host and port arrive in separate writes and in either order, so this setter creates missing rows
// just as SetRemoteHost does. RemoteMissing passes over the row until both parts are set.
bool ZixiRxInterface::SetRemotePort(uint16_t port, uint32_t n) {
  if (n == 0 || n > MAX_REMOTES) return false;
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  if (n > m_Config.remotes.size()) InsertDefaultRemotes(n - static_cast<uint32_t>(m_Config.remotes.size()));
  m_Config.remotes[n - 1].port = port;
  m_ConfigDirty = true;
  return true;
}

// --- the receiver ------------------------------------------------------------------------

ZixiRxInterface::PacketFunctor_t ZixiRxInterface::PacketFunctor() {
  // Each call builds a new functor. Unsubscribing in TearDownInput therefore depends on two
  // functors for the same object and method comparing equal, and both places must use this helper.
  return XP::INTERNAL::GetFunctorFactory(&ZixiRxInterface::PutTsPacket).Bind<&ZixiRxInterface::PutTsPacket>(this);
}

ZixiRxInterface::CountFunctor_t ZixiRxInterface::CountFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&ZixiRxInterface::UpdateTpPerZixiStatus)
      .Bind<&ZixiRxInterface::UpdateTpPerZixiStatus>(this);
}

bool ZixiRxInterface::HasReceiver() const { return CurrentInput() != nullptr; }

// No remote with a host and a port: nothing to call (an empty or 0.0.0.0 host would make
// Linux send the handshake to this host).
bool ZixiRxInterface::RemoteMissing() const {
  // One complete remote is enough, and an empty list counts as missing. A row with a host but port
  // 0 does not count. No lock is taken here, so the caller must hold m_Lock.
  for (const Vireo::ZixiInputRemote_t& r : m_Config.remotes)
    if (!r.host.empty() && r.host != "0.0.0.0" && r.port != 0) return false;
  return true;
}

// Withdraws the subscriptions in the reverse order of SetUpInput. A subscription added there needs
// its counterpart here, or the receiver could keep a callback into this object.
void ZixiRxInterface::TearDownInput() {
  m_ZixiInput.TearDown([this](Vireo::ZixiTsInput& input) {
    input.UnsubscribeTpPerPacket(CountFunctor());
    input.Unsubscribe(PacketFunctor());
  });
}

void ZixiRxInterface::SetUpInput() {
  // The first function supplies the receiver, and the second connects it: packets go to
  // PutTsPacket and on to this object's subscribers, counts to UpdateTpPerZixiStatus.
  m_ZixiInput.SetUp([this] { return m_Creator(); },
                    [this](Vireo::ZixiTsInput& input) {
                      input.Subscribe(PacketFunctor());
                      input.SubscribeTpPerPacket(CountFunctor());
                    });
}

void ZixiRxInterface::ConfigureInput() {
  // Reads m_Config without locking, so it relies on the lock UpdateInput holds. Without a receiver
  // it does nothing, and the settings wait in m_Config for the next one.
  if (std::shared_ptr<Vireo::ZixiTsInput> input = CurrentInput()) input->Configure(m_Config);
}

void ZixiRxInterface::UpdateInput(bool force) {
  // Held for the whole run, so no setter can change m_Config or m_State between the steps, and two
  // updates cannot overlap. Steps that lock again rely on the mutex being recursive.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  RunUpdateInput(m_State, m_ConfigDirty, force, InputSelection::ShouldStream(m_Vars.Engine(), kZixiId), StepsOf(*this), m_Log,
                 "ZixiRxInterface", "Zixi");
}

void ZixiRxInterface::Start() {
  if (std::shared_ptr<Vireo::ZixiTsInput> input = CurrentInput()) input->Start();
}

// The local shared reference keeps the receiver alive during the call even if the slot lets go of
// it meanwhile. Without a receiver, Start and Stop do nothing.
void ZixiRxInterface::Stop() {
  if (std::shared_ptr<Vireo::ZixiTsInput> input = CurrentInput()) input->Stop();
}

// Returns a copy taken under the lock. It includes the password and the decryption key, so it must
// not be logged whole.
Vireo::ZixiInputConfig_t ZixiRxInterface::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Config;
}

bool ZixiRxInterface::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_ConfigDirty;
}
