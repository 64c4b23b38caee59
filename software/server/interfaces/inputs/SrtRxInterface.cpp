// The SRT input: data-engine objects, settings, change handlers and the life of the
// receiver (see SrtRxInterface.h).
#include "SrtRxInterface.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "Str.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"
#include "vireo/PluginFactory.h"

namespace {

// Keeps an SRT receiver in step with the settings held in the data engine. Written settings pass
// through HandleVars to setters, which store them under m_Lock; those that change m_Config or the
// NIC also raise m_ConfigDirty. UpdateInput then hands the wanted state, the dirty flag and this
// class's private steps to RunUpdateInput, which works on the receiver through them. Packets flow
// the other way, from the receiver through PutTsPacket to the packet subscribers. The constructor
// creates the rows but loads no settings: that waits for Initialize, called at start-up and again
// whenever SRT is selected.
const InputId_e kSrtId = INPUT_SRT;

Talon::CParam Request(std::initializer_list<std::string> keys) { return ReceiverVars::Request(keys); }

// getaddrinfo of an IPv4 stream address, passive, no service: the first answer.
bool LookUpHost(const std::string& host, XP::CIpAddress& out) {
  // Zeroed first because getaddrinfo requires the hint fields that are not set here to be 0 or
  // null.
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  // AF_INET in the hints is what makes this cast valid. The pointer leads into the list
  // getaddrinfo allocated, so the address has to be copied out before freeaddrinfo.
  const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  // s_addr is in network byte order, hence ntohl before the number is handed on.
  out = XP::CIpAddress(static_cast<unsigned int>(ntohl(sa->sin_addr.s_addr)));
  ::freeaddrinfo(result);
  return true;
}

std::shared_ptr<Vireo::SrtModule> HaivisionModule() {
  return std::shared_ptr<Vireo::SrtModule>(Vireo::PluginFactory<Vireo::SrtModule>::Instance().GetPlugin("haivision"));
}

}  // namespace

SrtRxInterface::SrtRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule)
    : SrtRxInterface(engine, schedule, HaivisionModule()) {}

// An empty resolver is replaced by LookUpHost, so GetIpAddressByHost can call m_Resolver without
// testing it.
SrtRxInterface::SrtRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                               std::shared_ptr<Vireo::SrtModule> module, Resolver_t resolver)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_SrtModule(std::move(module)),
      m_Vars(engine, kSrtId, "srtinput"),
      m_Schedule(schedule),
      m_Log(log4cpp::Category::getInstance("kestrel.srtrxinterface")),
      m_Resolver(resolver ? resolver : Resolver_t(&LookUpHost)) {
  // The row and group are created before the first status is published into them.
  SetupSrtInputDG();
  // No receiver exists yet, so this publishes a default record and gives the status variables a
  // starting value.
  UpdateSrtInputStatus();
  m_Vars.Engine().RegOpDependencyValidator(m_Validator);
  // Subscribed last, so that a selection event finds the rows, the first status and the validator
  // in place when it runs Initialize.
  m_Vars.SubscribeSelection(this);
}

SrtRxInterface::~SrtRxInterface() {
  // Stops the periodic job first, then the engine's callbacks, so that neither can enter this
  // object while the receiver is taken down.
  m_BitrateEvent.CancelAndWait();
  m_Vars.Engine().UnsubscribeAllAndWait(this);
  // The receiver goes before the module that made it, and calls nothing of ours on its way.
  TearDownInput();
}

void SrtRxInterface::SetupSrtInputDG() {
  m_Log.debug("SrtRxInterface::%s", "SetupSrtInputDG");
  m_Vars.CreateInputSrcRow("SRT", this);
  m_Vars.Engine().CreateGroup("SrtInput", m_Vars.Instance(), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  // 1 is what RateStatus gives for a rate within the limit, so the alarm starts clear before any
  // bitrate has been measured.
  Publish("srtinputRateExceedStatus", "1");
}

// --- start-up and settings ---------------------------------------------------------------

void SrtRxInterface::Initialize() {
  m_Log.debug("SrtRxInterface::%s", "Initialize");
  // Comes before UpdateVars, which looks up the adapter's name, address and link by the
  // srtinputNic setting.
  m_Vars.CheckNicAgainstTable();
  UpdateVars();
  UpdateInput(true);
}

// Loads the whole configuration through the same setters that single writes use, so both follow
// the same rules. It only stores values; the caller must follow with UpdateInput for the receiver
// to see them.
void SrtRxInterface::UpdateVars() {
  m_Log.debug("SrtRxInterface::%s", "UpdateVars");
  const ReceiverVars::AdapterRow_t adapter = m_Vars.ReadAdapter(m_Vars.Read("srtinputNic"));
  const std::string i = m_Vars.Instance().OidStr();
  Talon::CParam values;
  m_Vars.GetValues(
      Request({"inputsrcState" + i, "srtinputCallMode" + i, "srtinputRemoteIpAddress" + i, "srtinputRemotePort" + i,
               "srtinputStreamId" + i, "srtinputLocalPortMode" + i, "srtinputLocalPort" + i,
               "srtinputDiscoveryTimeout" + i, "srtinputPassphrase" + i, "srtinputLatency" + i}),
      values);
  // A request key joins label and instance in one string, but the answer is indexed by label and
  // then by instance. A null value becomes an empty string.
  auto text = [&](const char* label) {
    const Talon::CParam& v = values[label][i];
    return v.IsNull() ? std::string() : v.ToString();
  };
  // Goes through text() so that a null value is converted as an empty string and not as null.
  auto number = [&](const char* label) { return Talon::CParam(text(label)).ToUInt32(0); };
  SetNic(adapter.name);
  SetLocalIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
  SetReceiveState(static_cast<Enable_e>(number("inputsrcState")));
  SetCallMode(Srt::Translate(static_cast<SrtCallMode_e>(number("srtinputCallMode"))));
  ApplyRemoteHost(text("srtinputRemoteIpAddress"));
  // The mask keeps the low 16 bits, so a number too large for a port wraps: 70000 becomes 4464.
  // HandleVars masks the same way, which keeps a reload and a single write in agreement.
  SetRemotePort(static_cast<uint16_t>(number("srtinputRemotePort") & 0xFFFF));
  SetStreamId(text("srtinputStreamId"));
  SetLocalPortMode(static_cast<ModeAutoManual_e>(number("srtinputLocalPortMode")));
  SetLocalPort(static_cast<uint16_t>(number("srtinputLocalPort") & 0xFFFF));
  SetDiscoveryTimeout(number("srtinputDiscoveryTimeout"));
  SetPassphrase(text("srtinputPassphrase"));
  SetLatency(number("srtinputLatency"));
}

void SrtRxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void SrtRxInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  // Values are never logged: one of them is the pass phrase.
  m_Log.debug("SrtRxInterface::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  const uint32_t number = value.ToUInt32(0);
  if (label == "inputsrcState") {
    SetReceiveState(static_cast<Enable_e>(number));
    // SetReceiveState does not raise m_ConfigDirty, so the check at the end of this method would
    // not notice the change; the update is therefore asked for here.
    UpdateInput(true);
  } else if (label == "srtinputNic") {
    m_Vars.SelectNicByInstance(value.ToString(""), ReceiverVars::HooksOf(*this));
  } else if (label == "srtinputNetwork") {
    // The value read as text with XP::Str::ToNum ("true" is 1), as the setting's validator.
    int network = 0;
    XP::Str::ToNum(network, value.ToString(""));
    m_Vars.SelectNicByNetwork(network, ReceiverVars::HooksOf(*this));
  } else if (label == "srtinputCallMode") {
    SetCallMode(Srt::Translate(static_cast<SrtCallMode_e>(number)));
  } else if (label == "srtinputRemoteIpAddress") {
    ApplyRemoteHost(value.ToString(""));
  } else if (label == "srtinputRemotePort") {
    SetRemotePort(static_cast<uint16_t>(number & 0xFFFF));
  } else if (label == "srtinputStreamId") {
    SetStreamId(value.ToString(""));
  } else if (label == "srtinputLocalPortMode") {
    SetLocalPortMode(static_cast<ModeAutoManual_e>(number));
  } else if (label == "srtinputLocalPort") {
    SetLocalPort(static_cast<uint16_t>(number & 0xFFFF));
  } else if (label == "srtinputDiscoveryTimeout") {
    SetDiscoveryTimeout(number);
  } else if (label == "srtinputPassphrase") {
    SetPassphrase(value.ToString(""));
  } else if (label == "srtinputLatency") {
    SetLatency(number);
  } else if (label == "srtinputCountReset") {
    CountReset();
  }
  bool apply;
  {
    // The decision is made under the lock but acted on after its release, because
    // RequestClearBuffer writes to the engine and that write can call back into this object. While
    // SRT is not selected the flag just stays raised, and the changes wait for the Initialize that
    // comes with selection.
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    apply = m_SrtSelected.load() && m_ConfigDirty;
  }
  if (apply) {
    m_Vars.RequestClearBuffer();
    UpdateInput(true);
  }
}

void SrtRxInterface::ApplyRemoteHost(const std::string& host) {
  XP::CIpAddress address;
  // An empty or unknown host stays 0.0.0.0: the receiver is then not started, rather than
  // sent to call some unrelated public address.
  if (!GetIpAddressByHost(host, address)) address = XP::CIpAddress();
  // The host lookup above may block on the network. It runs before m_Lock is taken, which only
  // this setter does, so a slow name server does not hold up other users of the lock.
  SetRemoteIpAddress(address);
}

bool SrtRxInterface::GetIpAddressByHost(const std::string& host, XP::CIpAddress& out) const {
  if (host.empty()) return false;
  // The text is tried as a literal address first, and the resolver is asked only when that reads
  // as 0.0.0.0. Since out is overwritten even if the lookup then fails, a caller must not use it
  // after a false return.
  out = XP::CIpAddress(host);
  if (out.GetIp() != "0.0.0.0") return true;
  return m_Resolver(host, out);
}

// --- change events -----------------------------------------------------------------------

void SrtRxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  bool selected = false;
  // Events that do not concern the selection leave m_SrtSelected as it was.
  if (!m_Vars.IsSelectionEvent(label, newValue, selected)) return;
  if (selected) {
    m_Log.debug("%s Primary or Backup Input Src is SRT", "HandleEvent");
    // Settings are read afresh on selection, which also picks up changes made while another input
    // was in use. Deselection only clears the flag below; this handler does not stop the receiver
    // itself.
    Initialize();
  }
  // Selected, a change of its settings clears the buffers and applies at once.
  m_SrtSelected.store(selected);
}

// --- the setters -------------------------------------------------------------------------

void SrtRxInterface::SetReceiveState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.wanted = state;
}

Enable_e SrtRxInterface::GetReceiveState() {
  // The engine's value is authoritative, so it is read anew and copied into m_State. The read is
  // done before m_Lock is taken.
  const Enable_e state = static_cast<Enable_e>(m_Vars.ReadNumber("inputsrcState"));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.wanted = state;
  return state;
}

void SrtRxInterface::SetLinkStatus(LinkStatus_e link) {
  // Published before locking, since m_Lock must not be held across a write to the engine.
  Publish("srtinputLinkStatus", std::to_string(static_cast<int>(link)));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.link = link;
}

void SrtRxInterface::SetLocalIpAddress(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.localIp = address;
  m_ConfigDirty = true;
}

std::string SrtRxInterface::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Nic;
}

void SrtRxInterface::SetNic(const std::string& nic) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Nic = nic;
  m_ConfigDirty = true;
}

void SrtRxInterface::SetCallMode(Vireo::SrtCallMode_e mode) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.callMode = mode;
  m_ConfigDirty = true;
}

void SrtRxInterface::SetRemoteIpAddress(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.remoteIp = address;
  m_ConfigDirty = true;
}

void SrtRxInterface::SetRemotePort(uint16_t port) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.remotePort = port;
  m_ConfigDirty = true;
}

void SrtRxInterface::SetStreamId(const std::string& streamId) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.streamId = streamId;
  m_ConfigDirty = true;
}

void SrtRxInterface::SetLocalPortMode(ModeAutoManual_e mode) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // The manual port is kept apart from the one in m_Config, so a change of mode does not lose it.
  // With 5000 set, automatic mode puts 0 in m_Config.localPort, and going back to manual restores
  // 5000.
  m_LocalPortMode = mode;
  ApplyLocalPortRule();
  m_ConfigDirty = true;
}

void SrtRxInterface::SetLocalPort(uint16_t port) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_ManualLocalPort = port;
  ApplyLocalPortRule();
  m_ConfigDirty = true;
}

// The caller must hold m_Lock. Both port setters end here, so mode and port may arrive in either
// order. A mode other than the two tested leaves the configured port unchanged.
void SrtRxInterface::ApplyLocalPortRule() {
  if (m_LocalPortMode == MODE_AUTO)
    m_Config.localPort = 0;
  else if (m_LocalPortMode == MODE_MANUAL_PORT)
    m_Config.localPort = m_ManualLocalPort;
}

void SrtRxInterface::SetDiscoveryTimeout(uint32_t ms) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.discoveryTimeout = ms;
  m_ConfigDirty = true;
}

void SrtRxInterface::SetPassphrase(const std::string& passphrase) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.passphrase = passphrase;
  m_ConfigDirty = true;
}

void SrtRxInterface::SetLatency(uint32_t ms) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.latency = ms;
  m_ConfigDirty = true;
}

// --- the receiver ------------------------------------------------------------------------

SrtRxInterface::PacketFunctor_t SrtRxInterface::PacketFunctor() {
  // A new functor is built at each call, and TearDownInput unsubscribes with one that is not the
  // object SetUpInput subscribed. Removal therefore depends on functors bound to the same method
  // and object comparing equal.
  return XP::INTERNAL::GetFunctorFactory(&SrtRxInterface::PutTsPacket).Bind<&SrtRxInterface::PutTsPacket>(this);
}

XP::CFunctor<void()> SrtRxInterface::BitrateJob() {
  return XP::INTERNAL::GetFunctorFactory(&SrtRxInterface::UpdateBitrateStatus)
      .Bind<&SrtRxInterface::UpdateBitrateStatus>(this);
}

SrtRxInterface::CountFunctor_t SrtRxInterface::CountFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&SrtRxInterface::UpdateTpPerSrtStatus)
      .Bind<&SrtRxInterface::UpdateTpPerSrtStatus>(this);
}

bool SrtRxInterface::HasReceiver() const { return CurrentInput() != nullptr; }

bool SrtRxInterface::RemoteMissing() const {
  return m_Config.callMode != Vireo::SrtCallModeListener && m_Config.remoteIp == XP::CIpAddress();
}

void SrtRxInterface::TearDownInput() {
  // Waits for a running UpdateBitrateStatus, possibly with m_Lock held by UpdateInput. That job
  // takes no m_Lock, and subscribers to the bitrate feed must not take it either, or the two would
  // wait for each other.
  m_BitrateEvent.CancelAndWait();
  // A status read may still hold it for a moment; the last reference destroys it.
  m_Input.TearDown([this](Vireo::SrtTsInput& input) {
    input.Unsubscribe(PacketFunctor());
    input.UnsubscribeTpPerSrtPacket(CountFunctor());
  });
}

void SrtRxInterface::SetUpInput() {
  // Without the plug-in there is never a receiver; the methods that use one test CurrentInput for
  // null and do nothing or return defaults.
  if (!m_SrtModule) return;
  m_Input.SetUp([this] { return m_SrtModule->CreateSrtTsInput(); },
                [this](Vireo::SrtTsInput& input) {
                  // The handle is kept because TearDownInput and the destructor cancel the job
                  // through it.
                  m_BitrateEvent = m_Schedule.AddEvent(BitrateJob(), BITRATE_PERIOD_MS, true);
                  input.SubscribeTpPerSrtPacket(CountFunctor());
                  input.Subscribe(PacketFunctor());
                });
}

void SrtRxInterface::ConfigureInput() {
  // Passes the complete configuration, not just what changed. The caller must hold m_Lock, as
  // m_Config is read here without locking.
  if (std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput()) input->Configure(m_Config);
}

void SrtRxInterface::UpdateInput(bool force) {
  // Held for the whole run, so that no setter can alter m_Config, m_State or the dirty flag
  // between the decision and the steps that carry it out.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  RunUpdateInput(m_State, m_ConfigDirty, force, InputSelection::ShouldStream(m_Vars.Engine(), kSrtId), StepsOf(*this), m_Log,
                 "SrtRxInterface", "SRT");
}

void SrtRxInterface::Start() {
  // The local shared reference keeps the receiver alive during the call, even if another thread
  // tears it down meanwhile. Stop does the same.
  if (std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput()) input->Start();
}

void SrtRxInterface::Stop() {
  if (std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput()) input->Stop();
}

Vireo::SrtInputConfig_t SrtRxInterface::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Returns a copy, so the caller can read it without the lock. It includes the pass phrase and
  // must not be logged.
  return m_Config;
}

bool SrtRxInterface::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_ConfigDirty;
}
