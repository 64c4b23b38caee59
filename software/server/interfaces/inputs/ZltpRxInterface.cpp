// The ZLTP input: data-engine objects, settings, change handlers and the life of the
// receiver (see ZltpRxInterface.h).
#include "ZltpRxInterface.h"

#include "Str.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"
#include "vireo/PluginFactory.h"

namespace {

// The same id names this input in its variables and in the ShouldStream question, so the two
// cannot drift apart.
const InputId_e kZltpId = INPUT_ZLTP;

// The plug-in is looked up when the creator is called, in SetUpInput, not when the interface is
// constructed.
Vireo::ZltpTsInput* VerrinInput() { return Vireo::PluginFactory<Vireo::ZltpTsInput>::Instance().GetPlugin("verrin-in"); }

}  // namespace

// The row and group are created before the first status is published into them, and the selection
// subscription comes last, so no change event reaches a half-built object. No receiver exists yet,
// so that first status holds the record's defaults. An empty creator is replaced by the plug-in
// lookup.
ZltpRxInterface::ZltpRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, Creator_t creator)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Vars(engine, kZltpId, "zltpinput"),
      m_Schedule(schedule),
      m_Creator(creator ? creator : Creator_t(&VerrinInput)),
      m_Log(log4cpp::Category::getInstance("kestrel.zltprxinterface")) {
  SetupZltpInputDG();
  UpdateZltpInputStatus();
  m_Vars.SubscribeSelection(this);
}

// Callbacks are ended before the state they use goes away: first the periodic job, then the
// engine's events, then the receiver. Unsubscribing must precede the teardown, because a selection
// event arriving later would run Initialize and could set up a new receiver. TearDownInput cancels
// the job again, which covers an event that set one up in between.
ZltpRxInterface::~ZltpRxInterface() {
  m_BitrateEvent.CancelAndWait();
  m_Vars.Engine().UnsubscribeAllAndWait(this);
  Stop();
  TearDownInput();
}

void ZltpRxInterface::SetupZltpInputDG() {
  m_Log.debug("ZltpRxInterface:: %s", "SetupZltpInputDG");
  m_Vars.CreateInputSrcRow("WRB-Server", this);
  m_Vars.Engine().CreateGroup("ZltpInput", m_Vars.Instance(), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  // Starts at 1, the value RateStatus gives for rates up to the limit, so the alarm reads normal
  // before a rate is known.
  Publish("zltpinputRateExceedStatus", "1");
}

// --- start-up and settings ---------------------------------------------------------------

void ZltpRxInterface::Initialize() {
  m_Log.debug(" ZltpRxInterface::%s() ", "Initialize");
  m_Vars.CheckNicAgainstTable();
  UpdateVars();
  // UpdateVars must come first: the receiver is configured from m_Config, which the setters there
  // have just filled.
  UpdateInput(true);
}

// Loads all settings with one request and passes them through the same setters and Translate maps
// as HandleVars, so a setting ends up the same whether it is read at start-up or written later. A
// new setting therefore needs a line in the request, a setter call here and a branch in
// HandleVars.
void ZltpRxInterface::UpdateVars() {
  m_Log.debug("ZltpRxInterface::%s() ", "UpdateVars");
  const ReceiverVars::AdapterRow_t adapter = m_Vars.ReadAdapter(m_Vars.Read("zltpinputNic"));
  const std::string i = m_Vars.Instance().OidStr();
  Talon::CParam values;
  m_Vars.GetValues(ReceiverVars::Request({"inputsrcState" + i, "zltpinputMode" + i, "zltpinputConnectMode" + i,
                                          "zltpinputRemoteIpAddress" + i, "zltpinputRemotePort" + i,
                                          "zltpinputConnectionTimeout" + i, "zltpinputAuthorization" + i,
                                          "zltpinputEncryptionMode" + i, "zltpinputKey" + i,
                                          "zltpinputBufferTime" + i, "zltpinputBandWidth" + i,
                                          "zltpinputSockRcvBuffer" + i, "unitSerialNumber.0"}),
                   values);
  // A null value becomes empty text, which number() reads with 0 as its fallback. The maps then
  // choose their default for it, for example 1000 ms for the buffer time.
  auto text = [&](const char* label, const std::string& inst) {
    const Talon::CParam& v = values[label][inst];
    return v.IsNull() ? std::string() : v.ToString();
  };
  auto number = [&](const char* label) { return Talon::CParam(text(label, i)).ToUInt32(0); };
  // The adapter name is kept twice: m_Nic answers GetNic, while the interface name in m_Config
  // goes to the receiver.
  SetNic(adapter.name);
  SetInterfaceName(adapter.name);
  SetLocalIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
  SetReceiveState(static_cast<Enable_e>(number("inputsrcState")));
  SetMode(Zltp::Translate(static_cast<ZltpMode_e>(number("zltpinputMode"))));
  SetConnectMode(Zltp::Translate(static_cast<ZltpConnectMode_e>(number("zltpinputConnectMode"))));
  SetRemoteIpAddress(XP::CIpAddress(text("zltpinputRemoteIpAddress", i)));
  // Keeps the low 16 bits: 65616 becomes 80, and 65536 becomes 0, which RemoteMissing treats as no
  // port.
  SetRemotePort(static_cast<uint16_t>(number("zltpinputRemotePort") & 0xFFFF));
  SetConnectionTimeout(number("zltpinputConnectionTimeout"));
  SetAuthorization(Zltp::Translate(static_cast<ZltpAuthorization_e>(number("zltpinputAuthorization"))));
  SetEncryptionMode(Zltp::Translate(static_cast<ZltpEncryptionMode_e>(number("zltpinputEncryptionMode"))));
  SetKey(text("zltpinputKey", i));
  // The setting is a code from 1 to 8, not a time: code 3 is stored as 500 ms.
  SetBufferTime(Zltp::Translate(static_cast<ZltpBufferTime_e>(number("zltpinputBufferTime"))));
  SetNicBandWidth(number("zltpinputBandWidth"));
  SetSockRcvBuffer(number("zltpinputSockRcvBuffer"));
  // The serial number is read at instance .0 rather than at this input's instance, as in the
  // request above.
  SetSerialNumber(text("unitSerialNumber", ".0"));
}

// Only stores the written values; the receiver is not rebuilt until DoApplySettings runs at the
// end of the transaction, so several writes cost one rebuild.
void ZltpRxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_Log.debug("ZltpRxInterface::%s() label: %s inst: %s", "HandleOps", op.Label().c_str(), op.Inst().OidStr().c_str());
  HandleVars(op.Label(), op.Inst(), op.Value());
}

// Chooses the setter by label and ignores labels it does not know. The numeric reading is made up
// front for the branches that need it; the text branches read the value again as a string.
void ZltpRxInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  // Values are never logged: one of them is the key.
  m_Log.debug("ZltpRxInterface::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  const uint32_t number = value.ToUInt32(0);
  if (label == "inputsrcState") {
    m_Log.debug("inputsrcState:: %s", value.ToString("").c_str());
    SetReceiveState(static_cast<Enable_e>(number));
  } else if (label == "zltpinputNic") {
    // The adapter can be chosen by instance here or by network number below; both hand their
    // result back through AdapterHooks.
    m_Vars.SelectNicByInstance(value.ToString(""), AdapterHooks());
  } else if (label == "zltpinputNetwork") {
    int network = 0;
    XP::Str::ToNum(network, value.ToString(""));
    m_Vars.SelectNicByNetwork(network, AdapterHooks());
  } else if (label == "zltpinputMode") {
    SetMode(Zltp::Translate(static_cast<ZltpMode_e>(number)));
  } else if (label == "zltpinputConnectMode") {
    SetConnectMode(Zltp::Translate(static_cast<ZltpConnectMode_e>(number)));
  } else if (label == "zltpinputRemoteIpAddress") {
    SetRemoteIpAddress(XP::CIpAddress(value.ToString("")));
  } else if (label == "zltpinputRemotePort") {
    SetRemotePort(static_cast<uint16_t>(number & 0xFFFF));
  } else if (label == "zltpinputConnectionTimeout") {
    SetConnectionTimeout(number);
  } else if (label == "zltpinputAuthorization") {
    SetAuthorization(Zltp::Translate(static_cast<ZltpAuthorization_e>(number)));
  } else if (label == "zltpinputEncryptionMode") {
    SetEncryptionMode(Zltp::Translate(static_cast<ZltpEncryptionMode_e>(number)));
  } else if (label == "zltpinputKey") {
    SetKey(value.ToString(""));
  } else if (label == "zltpinputBufferTime") {
    SetBufferTime(Zltp::Translate(static_cast<ZltpBufferTime_e>(number)));
  } else if (label == "zltpinputBandWidth") {
    SetNicBandWidth(number);
  } else if (label == "zltpinputSockRcvBuffer") {
    SetSockRcvBuffer(number);
  } else if (label == "zltpinputCountReset") {
    CountReset();
  }
}

// Starts from the common hooks and replaces setNic, so that choosing an adapter updates m_Nic and
// the receiver's interface name together, as UpdateVars does. The hook captures this, so it must
// not outlive the object.
ReceiverVars::AdapterHooks_t ZltpRxInterface::AdapterHooks() {
  ReceiverVars::AdapterHooks_t hooks = ReceiverVars::HooksOf(*this);
  hooks.setNic = [this](const std::string& nic) {
    SetNic(nic);
    SetInterfaceName(nic);
  };
  return hooks;
}

void ZltpRxInterface::DoApplySettings(const VarCache&) {
  m_Log.debug("ZltpRxInterface::%s()", "DoApplySettings");
  bool dirty;
  {
    // The flag is copied in a scope of its own so that m_Lock is free again before the clear
    // request and the rebuild below.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    dirty = m_ConfigDirty;
  }
  // Only a changed setting rebuilds the session; a counter reset alone must not cut the
  // stream, so it neither clears the buffers nor rebuilds.
  if (!dirty) return;
  // Buffers are cleared only while ZLTP is a selected source; otherwise the request would disturb
  // a stream that comes from another input. The settings are applied in both cases.
  if (m_ZltpSelected.load()) m_Vars.RequestClearBuffer();
  UpdateInput(true);
}

// --- change events -----------------------------------------------------------------------

void ZltpRxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                  const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  bool selected = false;
  // Events that do not concern the selection end here and leave the flag as it was.
  if (!m_Vars.IsSelectionEvent(label, newValue, selected)) return;
  if (selected) {
    m_Log.debug("%s Primary or Backup Input Src is ZLTP", "HandleEvent");
    Initialize();
  }
  // Stored after Initialize has returned, so until then DoApplySettings still sees the previous
  // selection.
  m_ZltpSelected.store(selected);
}

// --- the setters -------------------------------------------------------------------------

void ZltpRxInterface::SetReceiveState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.wanted = state;
}

// The data engine's value wins over the stored one and refreshes it. It is read before m_Lock is
// taken, which keeps the engine call outside the lock.
Enable_e ZltpRxInterface::GetReceiveState() {
  const Enable_e state = static_cast<Enable_e>(m_Vars.ReadNumber("inputsrcState"));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.wanted = state;
  return state;
}

void ZltpRxInterface::SetLinkStatus(LinkStatus_e link) {
  // Published before the lock is taken, because m_Lock must not be held during a write to the data
  // engine.
  Publish("zltpinputLinkStatus", std::to_string(static_cast<int>(link)));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.link = link;
}

std::string ZltpRxInterface::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Nic;
}

// The name is not part of m_Config, yet it marks the object dirty so that a change of adapter is
// applied like any other setting.
void ZltpRxInterface::SetNic(const std::string& nic) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Nic = nic;
  m_ConfigDirty = true;
}

// One setter per field of m_Config: stores it and marks the object dirty.
#define ZLTP_SETTER(Name, Type, field)                 \
  void ZltpRxInterface::Name(Type value) {             \
    std::lock_guard<std::recursive_mutex> lock(m_Lock); \
    m_Config.field = value;                            \
    m_ConfigDirty = true;                              \
  }
// The generated setters do not compare with the old value: writing the same port again still marks
// the object dirty and leads to a rebuild at the end of the transaction.
ZLTP_SETTER(SetLocalIpAddress, const XP::CIpAddress&, localIp)
ZLTP_SETTER(SetMode, Vireo::ZltpMode_e, mode)
ZLTP_SETTER(SetConnectMode, Vireo::ZltpConnectMode_e, connectMode)
ZLTP_SETTER(SetRemoteIpAddress, const XP::CIpAddress&, remoteIp)
ZLTP_SETTER(SetRemotePort, uint16_t, remotePort)
ZLTP_SETTER(SetConnectionTimeout, uint32_t, connectionTimeout)
ZLTP_SETTER(SetAuthorization, Vireo::ZltpAuthorization_e, authorization)
ZLTP_SETTER(SetEncryptionMode, Vireo::ZltpEncryptionMode_e, encryptionMode)
ZLTP_SETTER(SetKey, const std::string&, key)
ZLTP_SETTER(SetBufferTime, uint32_t, bufferTime)
ZLTP_SETTER(SetNicBandWidth, uint32_t, nicBandwidth)
ZLTP_SETTER(SetSockRcvBuffer, uint32_t, socketReceiveBuffer)
ZLTP_SETTER(SetInterfaceName, const std::string&, interfaceName)
ZLTP_SETTER(SetSerialNumber, const std::string&, serialNumber)
#undef ZLTP_SETTER

// --- the receiver ------------------------------------------------------------------------

ZltpRxInterface::PacketFunctor_t ZltpRxInterface::PacketFunctor() {
  // A new functor is built on each call, so Unsubscribe in TearDownInput relies on functors bound
  // to the same method and object comparing equal. The same holds for CountFunctor.
  return XP::INTERNAL::GetFunctorFactory(&ZltpRxInterface::PutTsPacket).Bind<&ZltpRxInterface::PutTsPacket>(this);
}

XP::CFunctor<void()> ZltpRxInterface::BitrateJob() {
  return XP::INTERNAL::GetFunctorFactory(&ZltpRxInterface::UpdateBitrateStatus)
      .Bind<&ZltpRxInterface::UpdateBitrateStatus>(this);
}

ZltpRxInterface::CountFunctor_t ZltpRxInterface::CountFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&ZltpRxInterface::UpdateTpPerZltpStatus)
      .Bind<&ZltpRxInterface::UpdateTpPerZltpStatus>(this);
}

bool ZltpRxInterface::HasReceiver() const { return CurrentInput() != nullptr; }

// A default address or a port of 0 is enough to count as missing. It reads m_Config without
// locking, so the caller must hold m_Lock.
bool ZltpRxInterface::RemoteMissing() const {
  return m_Config.remoteIp == XP::CIpAddress() || m_Config.remotePort == 0;
}

// Waits for a running bitrate job while m_Lock is held by UpdateInput. UpdateBitrateStatus and its
// subscribers must therefore never wait for m_Lock, or both threads would block for good.
void ZltpRxInterface::TearDownInput() {
  m_BitrateEvent.CancelAndWait();
  m_ZltpInput.TearDown([this](Vireo::ZltpTsInput& input) {
    // The callbacks are bound to this object, so they are removed from the receiver before it is
    // let go.
    input.Unsubscribe(PacketFunctor());
    input.UnsubscribeTpPerPacket(CountFunctor());
  });
}

void ZltpRxInterface::SetUpInput() {
  m_ZltpInput.SetUp([this] { return m_Creator(); },
                    [this](Vireo::ZltpTsInput& input) {
                      // The job is added with each receiver and cancelled in TearDownInput, so the
                      // two must stay paired. Its period is 2000 ms.
                      m_BitrateEvent = m_Schedule.AddEvent(BitrateJob(), BITRATE_PERIOD_MS, true);
                      input.SubscribeTpPerPacket(CountFunctor());
                      input.Subscribe(PacketFunctor());
                    });
}

void ZltpRxInterface::ConfigureInput() {
  // Hands over the whole of m_Config, not just the changed fields. Without a receiver nothing
  // happens, and the settings wait in m_Config.
  if (std::shared_ptr<Vireo::ZltpTsInput> input = CurrentInput()) input->Configure(m_Config);
}

// The lock is held for the whole update, so two callers cannot interleave a teardown with a
// set-up. It has to be recursive, since the steps run on this thread and may use methods that lock
// it again.
void ZltpRxInterface::UpdateInput(bool force) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  RunUpdateInput(m_State, m_ConfigDirty, force, InputSelection::ShouldStream(m_Vars.Engine(), kZltpId), StepsOf(*this), m_Log,
                 "ZltpRxInterface", "ZLTP");
}

void ZltpRxInterface::Start() {
  if (std::shared_ptr<Vireo::ZltpTsInput> input = CurrentInput()) input->Start();
}

// Does nothing without a receiver, so the destructor can call it even if none was ever set up. The
// local reference keeps the receiver alive until its Stop returns.
void ZltpRxInterface::Stop() {
  if (std::shared_ptr<Vireo::ZltpTsInput> input = CurrentInput()) input->Stop();
}

// Returns a copy made under the lock, so the caller sees no half-written setting. The copy
// contains the key and must not be logged.
Vireo::ZltpInputConfig_t ZltpRxInterface::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Config;
}

bool ZltpRxInterface::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_ConfigDirty;
}
