// The SRT output: data-engine objects, settings and turning on and off (see SrtTxInterface.h).
#include "SrtTxInterface.h"

#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"
#include "talon/InternalUsers.h"
#include "vireo/PluginFactory.h"

namespace {

// Keeps an SRT output in step with its settings and feeds it transport stream packets. HandleVars
// records each setting in m_Config or the packet fields and raises a flag; UpdateSrtTransmit later
// hands flagged changes to the output. Packets go from m_TsPacketRx through m_Timestamper to
// SendSrtPacketTs, which reads m_OutputPtr without a lock. The control side works under the
// recursive m_Lock, and m_OutputLock guards the owning pointer against the packet count callback.
// TurnOn links this chain and TurnOff takes it apart in reverse.
typedef std::lock_guard<std::recursive_mutex> Guard_t;

// The result may be empty: TurnOn checks for that and then creates no output.
std::shared_ptr<Vireo::SrtModule> HaivisionModule() {
  return std::shared_ptr<Vireo::SrtModule>(Vireo::PluginFactory<Vireo::SrtModule>::Instance().GetPlugin("haivision"));
}

// The data engine has no way to drop a validator: an object of this one's would dangle in it
// once the output is gone. The validator holds nothing, so one serves every engine.
SrtOutputV& SharedValidator() {
  // Built on the first call and never deleted, so the reference stays valid even while the program
  // exits.
  static SrtOutputV* validator = new SrtOutputV();
  return *validator;
}

}  // namespace

SrtTxInterface::SrtTxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, AdapterOutputs_t& outputs,
                               TsPacketRxInterface& copy)
    : SrtTxInterface(engine, schedule, outputs, copy, HaivisionModule()) {}

SrtTxInterface::SrtTxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, AdapterOutputs_t& outputs,
                               TsPacketRxInterface& copy, std::shared_ptr<Vireo::SrtModule> module)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Engine(engine),
      m_Schedule(schedule),
      m_Oid(0),
      m_NetworkAdapterOutputs(outputs),
      m_TsPacketRx(copy),
      m_Log(log4cpp::Category::getInstance("vmx.srttxinterface")),
      m_SrtModule(std::move(module)),
      m_Validator(SharedValidator()) {
  // SetTpPerPacket can be called from here on. Until TurnOn has made an output it only stores the
  // count.
  m_TsPacketRx.SubscribePacketsPerFrame(CountFunctor());
  SetupSrtOutputDG();
  m_Engine.RegOpDependencyValidator(m_Validator);
}

SrtTxInterface::~SrtTxInterface() {
  {
    // TurnOff expects m_Lock to be held. If the output is already off, it returns early.
    Guard_t lock(m_Lock);
    TurnOff();
  }
  m_TsPacketRx.UnsubscribePacketsPerFrame(CountFunctor());
}

void SrtTxInterface::SetupSrtOutputDG() {
  m_Log.debug("SrtTxInterface:: %s", "SetupSrtOutputDG");
  m_Engine.CreateGroup("SrtOutput", m_Oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
}

// --- functors ----------------------------------------------------------------------------

TsPacketRxInterface::PacketFunctor_t SrtTxInterface::StamperFunctor() {
  // Each of these functions builds its functor anew. Unsubscribe therefore relies on two bindings
  // of the same method and object comparing equal, and both must keep being made here.
  return XP::INTERNAL::GetFunctorFactory(&Vireo::TsRtTimestamper::PutPacket)
      .Bind<&Vireo::TsRtTimestamper::PutPacket>(&m_Timestamper);
}

TsPacketRxInterface::CountFunctor_t SrtTxInterface::CountFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&SrtTxInterface::SetTpPerPacket).Bind<&SrtTxInterface::SetTpPerPacket>(this);
}

Vireo::TsRtTimestamper::StampedFunctor_t SrtTxInterface::SendFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&SrtTxInterface::SendSrtPacketTs)
      .Bind<&SrtTxInterface::SendSrtPacketTs>(this);
}

SrtTxInterface::StatusFunctor_t SrtTxInterface::StatisticsFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&SrtTxInterface::UpdateSrtOutputStatistics)
      .Bind<&SrtTxInterface::UpdateSrtOutputStatistics>(this);
}

XP::CFunctor<void()> SrtTxInterface::StatusJob() {
  return XP::INTERNAL::GetFunctorFactory(&SrtTxInterface::UpdateSrtOutputStatus)
      .Bind<&SrtTxInterface::UpdateSrtOutputStatus>(this);
}

// --- data engine -------------------------------------------------------------------------

std::string SrtTxInterface::ReadText(const std::string& label, const Talon::COid& instance) const {
  // A failed read gives empty text, the same as an empty value.
  Talon::CRet ret = m_Engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToString("") : std::string();
}

void SrtTxInterface::Publish(const std::string& label, const std::string& value, const Talon::COid& instance) const {
  m_Engine.UpdateVar(label, instance, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

// --- start-up and settings ---------------------------------------------------------------

void SrtTxInterface::Initialize() {
  m_Log.debug(" SrtTxInterface::%s() ", "Initialize");
  // The stored settings must be in m_Config before they are applied.
  InitializeSrtOutput(0);
  DoApplySettings(VarCache());
}

void SrtTxInterface::InitializeSrtOutput(unsigned int) {
  m_Log.debug(" SrtTxInterface::%s()", "InitializeSrtOutput");
  // A stored NIC that names no adapter takes the first, before the stored values are read,
  // so that the values handled below name an adapter that exists.
  Talon::CRet adapters = m_Engine.GetList(Talon::DB_AUTH_USER, Talon::CParam("NetworkAdapter"), Talon::COid(0), 0);
  // If the list cannot be read, the table is empty, no adapter is searched for and the stored NIC
  // stays as it is.
  const Talon::CParam table = adapters.Success() ? adapters.Val()["NetworkAdapter"] : Talon::CParam();
  const std::string nic = ReadText("srtoutputNic", m_Oid);
  bool found = false;
  for (size_t i = 0; i < table.Length() && !found; ++i) found = table.GetKey(i) == nic;
  if (!found && table.Length() > 0) Publish("srtoutputNic", table.GetKey(0), m_Oid);

  Publish("srtoutputNakStatus", "1", m_Oid);
  Publish("srtoutputDroppedStatus", "1", m_Oid);
  Publish("srtoutputConnectionError", "1", m_Oid);
  Publish("srtoutputConnectionState", "1", m_Oid);

  Talon::CRet group = m_Engine.GetGroup(Talon::DB_AUTH_USER, Talon::CParam("SrtOutput"), m_Oid, 0);
  // Without a stored group the settings keep their initial values.
  if (!group.Success()) return;
  const Talon::CParam rows = group.Val()["SrtOutput"];
  if (rows.Length() == 0) return;
  const Talon::COid stored(rows.GetKey(0));
  const Talon::CParam& vars = rows[rows.GetKey(0)];
  // Replays the stored values through the path that live changes take, so port masking, the local
  // port rule and the adapter check apply at start-up too.
  for (size_t i = 0; i < vars.Length(); ++i) {
    const std::string label = vars.GetKey(i);
    if (label == "srtoutputCountReset") continue;  // an action, not a stored value
    HandleVars(label, stored, vars[label]);
  }
}

void SrtTxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_Log.debug("SrtTxInterface::%s() label: %s inst: %s", "HandleOps", op.Label().c_str(),
              Talon::COid(op.Inst()).OidStr().c_str());
  HandleVars(op.Label(), Talon::COid(op.Inst()), op.Value());
}

// Records one setting and raises m_ConfigChanged or m_PacketsChanged. The flags are separate so
// that a new packet count does not make UpdateSrtTransmit configure the connection again. Two
// labels act at once: the NIC also goes to m_TsPacketRx, and the count reset runs directly.
void SrtTxInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  // Values are never logged: one of them is the pass phrase.
  m_Log.debug("SrtTxInterface::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  const uint32_t number = value.ToUInt32(0);
  // The mutex has to be recursive: SetNic and SetLocalIpAddress below lock it again on this
  // thread.
  Guard_t lock(m_Lock);
  if (label == "srtoutputNic") {
    const std::string key = value.ToString("");
    const Talon::COid adapter(key);
    const std::string name = ReadText("networkadapterName", adapter);
    const XP::CIpAddress address(ReadText("networkadapterIpAddress", adapter));
    // A key with no adapter output changes nothing, so the NIC name and the local address stay a
    // matching pair.
    if (m_NetworkAdapterOutputs.count(key) == 0) return;
    SetNic(name);
    SetLocalIpAddress(address);
  } else if (label == "srtoutputCallMode") {
    m_Config.callMode = Srt::Translate(static_cast<SrtCallMode_e>(number));
    m_ConfigChanged = true;
  } else if (label == "srtoutputRemoteIpAddress") {
    m_Config.remoteIp = XP::CIpAddress(value.ToString(""));
    m_ConfigChanged = true;
  } else if (label == "srtoutputRemotePort") {
    // Keeps the low 16 bits: 70000 becomes 4464, and 65536 becomes 0, which RemoteMissing takes as
    // no port.
    m_Config.remotePort = static_cast<uint16_t>(number & 0xFFFF);
    m_ConfigChanged = true;
  } else if (label == "srtoutputLocalPortMode") {
    m_LocalPortMode = number;
    ApplyLocalPortRule();
    m_ConfigChanged = true;
  } else if (label == "srtoutputLocalPort") {
    // Kept apart from m_Config.localPort so that automatic mode does not lose the port entered by
    // hand.
    m_ManualLocalPort = static_cast<uint16_t>(number & 0xFFFF);
    ApplyLocalPortRule();
    m_ConfigChanged = true;
  } else if (label == "srtoutputDiscoveryTimeout") {
    m_Config.discoveryTimeout = number;
    m_ConfigChanged = true;
  } else if (label == "srtoutputPassphrase") {
    m_Config.passphrase = value.ToString("");
    m_ConfigChanged = true;
  } else if (label == "srtoutputLatency") {
    m_Config.latency = number;
    m_ConfigChanged = true;
  } else if (label == "srtoutputBandwidthOverhead") {
    m_Config.bandwidthOverhead = number;
    m_ConfigChanged = true;
  } else if (label == "srtoutputTsPacketsMode") {
    m_Log.debug("SrtTxInterface::%s() tsPacketsMode(%d) ", "HandleVars", static_cast<int>(number));
    // 1 selects the automatic count, any other number the manual one.
    m_PacketPerFrameAuto.store(number == 1);
    m_PacketsChanged = true;
  } else if (label == "srtoutputTsPackets") {
    m_PacketPerFrame = number;
    m_PacketsChanged = true;
  } else if (label == "srtoutputTimeToLive") {
    // Keeps the low 8 bits, so 300 becomes 44.
    m_Config.timeToLive = static_cast<uint8_t>(number & 0xFF);
    m_ConfigChanged = true;
  } else if (label == "srtoutputTypeOfService") {
    m_Config.typeOfService = static_cast<uint8_t>(number & 0xFF);
    m_ConfigChanged = true;
  } else if (label == "srtoutputEncryptionMode") {
    m_Config.encryptionMode = Srt::Translate(static_cast<SrtEncryptionMode_e>(number));
    m_ConfigChanged = true;
  } else if (label == "srtoutputCountReset") {
    CountReset();
  } else {
    // The start-up replay walks the whole group, so status, condition and statistic variables turn
    // up here and are passed over quietly. Any other kind of label is logged as an error.
    const Talon::SchemaType_e kind = Talon::CVarSpecFactory::GetVarSpec(label).GetSchemaType();
    if (kind != Talon::SCHEMA_STATUS && kind != Talon::SCHEMA_CONDITION && kind != Talon::SCHEMA_STATISTIC)
      m_Log.error("%s() No handler registered for %s", "HandleVars", label.c_str());
  }
}

// Applied when either the mode or the port changes, so they may arrive in any order. With manual
// port 5000, automatic mode gives 0 and a return to manual gives 5000 again. Another mode leaves
// the port as it was.
void SrtTxInterface::ApplyLocalPortRule() {
  if (m_LocalPortMode == MODE_AUTO)
    m_Config.localPort = 0;
  else if (m_LocalPortMode == MODE_MANUAL_PORT)
    m_Config.localPort = m_ManualLocalPort;
}

void SrtTxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
}

std::string SrtTxInterface::GetNic() const {
  Guard_t lock(m_Lock);
  m_Log.debug("SrtTxInterface::%s() m_Nic(%s) ", "GetNic", m_Nic.c_str());
  return m_Nic;
}

void SrtTxInterface::SetNic(const std::string& nic) {
  Guard_t lock(m_Lock);
  m_Log.debug("SrtTxInterface::%s() m_Nic(%s) ", "SetNic", nic.c_str());
  m_Nic = nic;
  m_ConfigChanged = true;
  // The receiver takes the NIC at once, without waiting for UpdateSrtTransmit.
  m_TsPacketRx.SetNic(nic);
}

void SrtTxInterface::SetLocalIpAddress(const XP::CIpAddress& address) {
  Guard_t lock(m_Lock);
  m_Config.localIp = address;
  m_ConfigChanged = true;
}

Vireo::SrtOutputConfig_t SrtTxInterface::GetConfig() const {
  // The copy is made under the lock, so the caller gets one consistent set of settings.
  Guard_t lock(m_Lock);
  return m_Config;
}

bool SrtTxInterface::IsDirty() const {
  Guard_t lock(m_Lock);
  // Stays true until UpdateSrtTransmit clears both flags.
  return m_ConfigChanged || m_PacketsChanged;
}

Enable_e SrtTxInterface::GetOutputState() const {
  Guard_t lock(m_Lock);
  return m_OutputState;
}

// --- applying ----------------------------------------------------------------------------

void SrtTxInterface::DoApplySettings(const VarCache&) {
  m_Log.debug("SrtTxInterface::%s() ", "DoApplySettings");
  UpdateSrtOutput();
}

unsigned int SrtTxInterface::PacketsToSend() const {
  // In automatic mode this is the count last announced to SetTpPerPacket. The manual count is not
  // atomic, so callers hold m_Lock.
  return m_PacketPerFrameAuto.load() ? m_PacketPerFrameNow.load() : m_PacketPerFrame;
}

bool SrtTxInterface::RemoteMissing() const {
  // A listener waits to be called and needs no remote. The other modes need both parts: a default
  // address or port 0 counts as missing.
  return m_Config.callMode != Vireo::SrtCallModeListener &&
         (m_Config.remoteIp == XP::CIpAddress() || m_Config.remotePort == 0);
}

void SrtTxInterface::ConfigureOutput(Vireo::SrtTsOutput& output) {
  if (RemoteMissing()) {
    if (!m_RemoteWarned)
      m_Log.warn("%s() no remote address and port to call: the SRT output is not configured", "ConfigureOutput");
    // Limits the warning to one per spell without a remote. It also records that the current
    // output was left unconfigured, which UpdateSrtTransmit tests.
    m_RemoteWarned = true;
    return;
  }
  m_RemoteWarned = false;
  output.Configure(m_Config);
}

// With force set, an existing output gets both the packet count and the configuration whatever the
// flags say.
void SrtTxInterface::UpdateSrtTransmit(bool force) {
  Guard_t lock(m_Lock);
  m_Log.debug("SrtTxInterface::%s() bool(%d) ", "UpdateSrtTransmit", force ? 1 : 0);
  Vireo::SrtTsOutput* output = m_Output.get();
  if ((m_PacketsChanged || force) && output) {
    if (!m_PacketPerFrameAuto.load())
      m_Log.debug("SrtTxInterface::%s() m_PacketPerFrameAuto(false) m_PacketPerFrame(%d) ", "UpdateSrtTransmit",
                  static_cast<int>(m_PacketPerFrame));
    output->SetTpPerPacket(PacketsToSend());
  }
  if ((m_ConfigChanged || force) && output) {
    // An output configured before and now left without a remote would keep its old call.
    if (RemoteMissing() && !m_RemoteWarned) {
      // Replaces the output with a fresh one that has no call. TurnOn clears m_RemoteWarned and
      // ConfigureOutput sets it again, so the next update without a remote takes the other branch
      // and does not rebuild. The local output pointer is dangling after this and must not be used
      // further down.
      TurnOff();
      TurnOn();
    } else {
      ConfigureOutput(*output);
    }
    m_TsPacketRx.Update(true);
  }
  // Cleared even when there is no output, because TurnOn gives a new one the full configuration
  // and packet count.
  m_ConfigChanged = false;
  m_PacketsChanged = false;
}

void SrtTxInterface::SetOutputState(Enable_e state) {
  Guard_t lock(m_Lock);
  m_Log.debug("SrtTxInterface::%s() output state(%d) ", "SetOutputState", static_cast<int>(state));
  // Enabling twice would otherwise subscribe the packet path twice and replace a running output.
  if (state == m_OutputState) return;
  m_OutputState = state;
  if (state == ENABLE_ENABLED)
    TurnOn();
  else
    TurnOff();
}

// Under m_Lock.
void SrtTxInterface::TurnOn() {
  // The chain is linked before there is an output. Packets arriving meanwhile are dropped in
  // SendSrtPacketTs, where m_OutputPtr is still null.
  m_TsPacketRx.Process();
  m_TsPacketRx.Subscribe(StamperFunctor());
  m_Timestamper.Subscribe(SendFunctor());
  m_StatusDelegate.Subscribe(StatisticsFunctor());
  Vireo::SrtTsOutput* output = m_SrtModule ? m_SrtModule->CreateSrtTsOutput() : nullptr;
  // The subscriptions stay in place without an output. TurnOff recognizes this case by
  // m_StatusDelegate not being empty.
  if (!output) return;
  {
    // SetTpPerPacket uses m_Output under this lock and does not take m_Lock.
    std::lock_guard<std::mutex> g(m_OutputLock);
    m_Output.reset(output);
  }
  m_OutputPtr.store(output);
  m_StatusEvent = m_Schedule.AddEvent(StatusJob(), STATUS_PERIOD_MS, true);
  if (m_PacketPerFrameAuto.load())
    m_Log.debug("SrtTxInterface::%s() m_PacketPerFrameAuto(false) m_PacketPerFrameNow(%d) ", "SetOutputState",
                static_cast<int>(m_PacketPerFrameNow.load()));
  else
    m_Log.debug("SrtTxInterface::%s() m_PacketPerFrameAuto(false) m_PacketPerFrame(%d) ", "SetOutputState",
                static_cast<int>(m_PacketPerFrame));
  output->SetTpPerPacket(PacketsToSend());
  // The new output has not been configured yet, so a missing remote is reported again for it.
  m_RemoteWarned = false;
  ConfigureOutput(*output);
}

// Under m_Lock. The status job goes first, so that no publication follows outputBitrate "0";
// the packet path's subscriptions go before the output, and no send is then in flight.
void SrtTxInterface::TurnOff() {
  // The delegate test covers a TurnOn that ended without an output but had already subscribed.
  const bool wasOn = m_Output != nullptr || !m_StatusDelegate.IsEmpty();
  m_StatusEvent.CancelAndWait();
  if (!wasOn) return;
  m_Bitrate.Reset();
  Publish("outputBitrate", "0", Talon::COid(0));
  m_StatusDelegate.Unsubscribe(StatisticsFunctor());
  m_Timestamper.Unsubscribe(SendFunctor());
  m_TsPacketRx.Unsubscribe(StamperFunctor());
  m_TsPacketRx.Stop();
  // The packet path loses its pointer before the object is destroyed.
  m_OutputPtr.store(nullptr);
  std::unique_ptr<Vireo::SrtTsOutput> gone;
  {
    std::lock_guard<std::mutex> g(m_OutputLock);
    // The output is taken out under the lock and destroyed after its release, so a packet count
    // callback finds either a live output or none and does not wait for the teardown.
    gone.swap(m_Output);
  }
  gone.reset();
  // Otherwise the next output's bytes would count towards the bitrate before it had connected.
  m_ConnectionStatus.store(0);
}

// --- packet path -------------------------------------------------------------------------

void SrtTxInterface::SendSrtPacketTs(const Vireo::TsPacket& packet, unsigned long long) {
  // The acquire load pairs with the store in TurnOn, so a non-null pointer refers to a fully built
  // output.
  Vireo::SrtTsOutput* output = m_OutputPtr.load(std::memory_order_acquire);
  if (!output) return;
  // Only the bitrate depends on the connection; packets are passed on in any state.
  if (m_ConnectionStatus.load(std::memory_order_relaxed) == CONNECTION_CONNECTED)
    m_Bitrate.AddBytes(Vireo::TsPacket::SIZE);
  output->SendPacket(packet);
}

void SrtTxInterface::SetTpPerPacket(const unsigned int& count) {
  m_Log.debug("SrtTxInterface::%s() SetTpPerPacket(%d)", "SetTpPerPacket", static_cast<int>(count));
  // Stored in manual mode as well, so that a later switch to automatic starts from the latest
  // count.
  m_PacketPerFrameNow.store(count);
  if (!m_PacketPerFrameAuto.load()) return;
  // Keeps the output alive for the call below, since TurnOff has to take the same lock to remove
  // it.
  std::lock_guard<std::mutex> g(m_OutputLock);
  if (!m_Output) return;
  m_Log.debug("SrtTxInterface::%s() m_PacketPerFrameAuto(ture) m_PacketPerFrame(%d)", "SetTpPerPacket",
              static_cast<int>(count));
  m_Output->SetTpPerPacket(count);
}
