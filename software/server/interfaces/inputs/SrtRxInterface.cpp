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

const InputId_e kSrtId = INPUT_SRT;

Talon::CParam Request(std::initializer_list<std::string> keys) {
  Talon::CParam request(Talon::PARAM_LIST);
  for (const std::string& key : keys) request.AddParam(Talon::CParam(key, false));
  return request;
}

int FirstComponent(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<int>(Talon::COid(text).GetDigitL(0));
}

// getaddrinfo of an IPv4 stream address, passive, no service: the first answer.
bool LookUpHost(const std::string& host, XP::CIpAddress& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* result = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
  const sockaddr_in* sa = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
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

SrtRxInterface::SrtRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                               std::shared_ptr<Vireo::SrtModule> module, Resolver_t resolver)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_SrtModule(std::move(module)),
      m_DataEngine(engine),
      m_Schedule(schedule),
      m_Oid(static_cast<int>(kSrtId)),
      m_Log(log4cpp::Category::getInstance("kestrel.srtrxinterface")),
      m_Resolver(resolver ? resolver : Resolver_t(&LookUpHost)) {
  SetupSrtInputDG();
  UpdateSrtInputStatus();
  m_DataEngine.RegOpDependencyValidator(m_Validator);
  for (const char* label : {"inputInputActive", "inputPrimarySrc", "inputBackupSrc"})
    m_DataEngine.SubscribeVar(label, this, ".%");
}

SrtRxInterface::~SrtRxInterface() {
  m_BitrateEvent.CancelAndWait();
  m_DataEngine.UnsubscribeAllAndWait(this);
  // The receiver goes before the module that made it, and calls nothing of ours on its way.
  TearDownInput();
}

void SrtRxInterface::SetupSrtInputDG() {
  m_Log.debug("SrtRxInterface::%s", "SetupSrtInputDG");
  Talon::CParam source(Talon::PARAM_OBJECT);
  source["inputsrcLabel"] = "SRT";
  source["inputsrcId"] = static_cast<int>(kSrtId);
  source["inputsrcBitrate"] = 0;
  source["inputsrcSync"] = 0;
  source["inputsrcState"] = "2";
  source["inputsrcMonitored"] = 2;
  m_DataEngine.CreateGroup("InputSrc", m_Oid, this, source, Talon::CParam(), Talon::CParam());
  m_DataEngine.CreateGroup("SrtInput", m_Oid, this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  Publish("srtinputRateExceedStatus", "1");
}

// --- reads and writes --------------------------------------------------------------------

std::string SrtRxInterface::ReadText(const std::string& label, const Talon::COid& instance) const {
  Talon::CRet ret = m_DataEngine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  return ret.Success() ? ret.Val().ToString() : std::string();
}

void SrtRxInterface::Publish(const std::string& label, const std::string& value) const {
  m_DataEngine.UpdateVar(label, m_Oid, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

SrtRxInterface::AdapterRow_t SrtRxInterface::ReadAdapter(const std::string& instance) const {
  AdapterRow_t row;
  if (instance.empty()) return row;
  Talon::CRet ret = m_DataEngine.GetVars(Talon::DB_AUTH_USER,
                                         Request({"networkadapterName" + instance, "networkadapterIpAddress" + instance,
                                                  "networkconnectorLinkStatus" + instance}));
  if (!ret.Success()) return row;
  const Talon::CParam values = ret.Val();
  for (size_t i = 0; i < values.Length(); ++i) row.found += values[i].Length();
  const std::string key = Talon::COid(instance).OidStr();
  auto take = [&](const char* label, std::string& out) {
    const Talon::CParam& v = values[label][key];
    if (!v.IsNull()) out = v.ToString();
  };
  std::string link;
  take("networkadapterName", row.name);
  take("networkadapterIpAddress", row.address);
  take("networkconnectorLinkStatus", link);
  row.link = Talon::CParam(link).ToInt32(0);
  return row;
}

Talon::CParam SrtRxInterface::ReadAdapterTable() const {
  Talon::CRet ret = m_DataEngine.GetList(Talon::DB_AUTH_USER, Request({"NetworkAdapter"}), Talon::COid(0), 0);
  if (!ret.Success()) return Talon::CParam();
  return ret.Val()["NetworkAdapter"];
}

// --- start-up and settings ---------------------------------------------------------------

void SrtRxInterface::Initialize() {
  m_Log.debug("SrtRxInterface::%s", "Initialize");
  const Talon::CParam table = ReadAdapterTable();
  const std::string nic = ReadText("srtinputNic", m_Oid);
  bool found = false;
  for (size_t i = 0; i < table.Length() && !found; ++i) found = table.GetKey(i) == nic;
  if (table.Length() > 0 && !found) {
    Publish("srtinputNic", table.GetKey(0));
    Publish("srtinputNetwork", "1");
  }
  UpdateVars();
  UpdateInput(true);
}

void SrtRxInterface::UpdateVars() {
  m_Log.debug("SrtRxInterface::%s", "UpdateVars");
  const std::string nic = ReadText("srtinputNic", m_Oid);
  const AdapterRow_t adapter = ReadAdapter(nic);
  const std::string i = m_Oid.OidStr();
  Talon::CParam values;
  Talon::CRet ret = m_DataEngine.GetVars(
      Talon::DB_AUTH_USER,
      Request({"inputsrcState" + i, "srtinputCallMode" + i, "srtinputRemoteIpAddress" + i, "srtinputRemotePort" + i,
               "srtinputStreamId" + i, "srtinputLocalPortMode" + i, "srtinputLocalPort" + i,
               "srtinputDiscoveryTimeout" + i, "srtinputPassphrase" + i, "srtinputLatency" + i}));
  if (ret.Success()) values = ret.Val();
  auto text = [&](const char* label) {
    const Talon::CParam& v = values[label][i];
    return v.IsNull() ? std::string() : v.ToString();
  };
  auto number = [&](const char* label) { return Talon::CParam(text(label)).ToUInt32(0); };
  SetNic(adapter.name);
  SetLocalIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
  SetReceiveState(static_cast<Enable_e>(number("inputsrcState")));
  SetCallMode(Srt::Translate(static_cast<SrtCallMode_e>(number("srtinputCallMode"))));
  ApplyRemoteHost(text("srtinputRemoteIpAddress"));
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
    UpdateInput(true);
  } else if (label == "srtinputNic") {
    SelectNicByInstance(value.ToString(""));
  } else if (label == "srtinputNetwork") {
    SelectNicByNetwork(value);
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
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    apply = m_SrtSelected.load() && m_ConfigDirty;
  }
  if (apply) {
    Talon::CDataEngine::AttachThread();
    m_DataEngine.UpdateVar("inputClearBufferState", Talon::COid(0), "1", false, Talon::CParam(Talon::PARAM_OBJECT),
                           true);
    Talon::CDataEngine::DetachThread();
    UpdateInput(true);
  }
}

void SrtRxInterface::ApplyRemoteHost(const std::string& host) {
  XP::CIpAddress address;
  // An empty or unknown host stays 0.0.0.0: the receiver is then not started, rather than
  // sent to call some unrelated public address.
  if (!GetIpAddressByHost(host, address)) address = XP::CIpAddress();
  SetRemoteIpAddress(address);
}

void SrtRxInterface::SelectNicByInstance(const std::string& instance) {
  const AdapterRow_t adapter = ReadAdapter(instance);
  if (adapter.found != 3) return;
  Publish("srtinputLinkStatus", std::to_string(adapter.link));
  Publish("srtinputNetwork", adapter.name == "eth0" ? "1" : "2");
  SetNic(adapter.name);
  SetLocalIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
}

void SrtRxInterface::SelectNicByNetwork(const Talon::CParam& value) {
  int network = 0;
  XP::Str::ToNum(network, value.ToString(""));
  const std::string wanted = network == NETWORK_1 ? "eth0" : "eth1";
  const Talon::CParam table = ReadAdapterTable();
  for (size_t i = 0; i < table.Length(); ++i) {
    const std::string instance = table.GetKey(i);
    const AdapterRow_t adapter = ReadAdapter(instance);
    if (adapter.found != 3 || adapter.name != wanted) continue;
    SetNic(adapter.name);
    SetLocalIpAddress(XP::CIpAddress(adapter.address));
    SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
    Publish("srtinputNic", instance);
  }
}

bool SrtRxInterface::GetIpAddressByHost(const std::string& host, XP::CIpAddress& out) const {
  if (host.empty()) return false;
  out = XP::CIpAddress(host);
  if (out.GetIp() != "0.0.0.0") return true;
  return m_Resolver(host, out);
}

// --- change events -----------------------------------------------------------------------

void SrtRxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  if (label != "inputPrimarySrc" && label != "inputBackupSrc") return;
  const bool selected = newValue == m_Oid.OidStr();
  if (selected) {
    m_Log.debug("%s Primary or Backup Input Src is SRT", "HandleEvent");
    Initialize();
  }
  m_SrtSelected.store(selected);
}

// --- the setters -------------------------------------------------------------------------

void SrtRxInterface::SetReceiveState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_ReceiveState = state;
}

Enable_e SrtRxInterface::GetReceiveState() {
  const Enable_e state = static_cast<Enable_e>(Talon::CParam(ReadText("inputsrcState", m_Oid)).ToInt32(0));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_ReceiveState = state;
  return state;
}

void SrtRxInterface::SetLinkStatus(LinkStatus_e link) {
  Publish("srtinputLinkStatus", std::to_string(static_cast<int>(link)));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_LinkStatus = link;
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
  return XP::INTERNAL::GetFunctorFactory(&SrtRxInterface::PutTsPacket).Bind<&SrtRxInterface::PutTsPacket>(this);
}

SrtRxInterface::CountFunctor_t SrtRxInterface::CountFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&SrtRxInterface::UpdateTpPerSrtStatus)
      .Bind<&SrtRxInterface::UpdateTpPerSrtStatus>(this);
}

std::shared_ptr<Vireo::SrtTsInput> SrtRxInterface::CurrentInput() const {
  std::lock_guard<std::mutex> lock(m_InputLock);
  return m_SrtInput;
}

bool SrtRxInterface::HasReceiver() const { return CurrentInput() != nullptr; }

bool SrtRxInterface::RemoteMissing() const {
  return m_Config.callMode != Vireo::SrtCallModeListener && m_Config.remoteIp == XP::CIpAddress();
}

void SrtRxInterface::TearDownInput() {
  std::shared_ptr<Vireo::SrtTsInput> input;
  {
    std::lock_guard<std::mutex> lock(m_InputLock);
    input.swap(m_SrtInput);
  }
  m_BitrateEvent.CancelAndWait();
  if (!input) return;
  input->Unsubscribe(PacketFunctor());
  input->UnsubscribeTpPerSrtPacket(CountFunctor());
  // A status read may still hold it for a moment; the last reference destroys it.
}

void SrtRxInterface::SetUpInput() {
  if (!m_SrtModule) return;
  std::shared_ptr<Vireo::SrtTsInput> input(m_SrtModule->CreateSrtTsInput());
  if (!input) return;
  m_BitrateEvent = m_Schedule.AddEvent(
      XP::INTERNAL::GetFunctorFactory(&SrtRxInterface::UpdateBitrateStatus).Bind<&SrtRxInterface::UpdateBitrateStatus>(this),
      BITRATE_PERIOD_MS, true);
  input->SubscribeTpPerSrtPacket(CountFunctor());
  input->Subscribe(PacketFunctor());
  std::lock_guard<std::mutex> lock(m_InputLock);
  m_SrtInput = input;
}

void SrtRxInterface::UpdateInput(bool force) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Log.debug("SrtRxInterface::%s() ", "UpdateInput");
  const bool enabled = m_ReceiveState == ENABLE_ENABLED;
  const bool up = m_LinkStatus == LINK_STATUS_UP;
  const bool wasRunning = m_AppliedReceiveState == ENABLE_ENABLED && m_AppliedLinkStatus == LINK_STATUS_UP;
  const bool changed = m_ReceiveState != m_AppliedReceiveState || m_LinkStatus != m_AppliedLinkStatus;
  if ((changed || m_ConfigDirty || force) && wasRunning) {
    m_Log.debug("SrtRxInterface::%s() - Stop() ", "UpdateInput");
    Stop();
  }
  if (changed || force) {
    m_Log.debug("SrtRxInterface::%s() - state or link status changed", "UpdateInput");
    if (wasRunning && HasReceiver()) {
      m_Log.debug("SrtRxInterface::%s() - tear down the SRT input", "UpdateInput");
      TearDownInput();
    }
    if (enabled && up && !HasReceiver()) {
      m_Log.debug("SrtRxInterface::%s() - set up the SRT input", "UpdateInput");
      SetUpInput();
    }
  }
  if ((changed || m_ConfigDirty || force) && enabled && up && GetActiveInputId() == kSrtId) {
    if (RemoteMissing()) {
      m_Log.warn("SrtRxInterface::%s() - no remote address to call: the SRT input stays idle", "UpdateInput");
    } else {
      if (std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput()) input->Configure(m_Config);
      m_Log.debug("SrtRxInterface::%s() - Start() ", "UpdateInput");
      Start();
    }
  }
  m_ConfigDirty = false;
  m_AppliedReceiveState = m_ReceiveState;
  m_AppliedLinkStatus = m_LinkStatus;
}

void SrtRxInterface::Start() {
  if (std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput()) input->Start();
}

void SrtRxInterface::Stop() {
  if (std::shared_ptr<Vireo::SrtTsInput> input = CurrentInput()) input->Stop();
}

Vireo::SrtInputConfig_t SrtRxInterface::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Config;
}

bool SrtRxInterface::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_ConfigDirty;
}

// --- selection getters -------------------------------------------------------------------

InputActive_e SrtRxInterface::GetActiveInputType() const {
  const std::string text = ReadText("inputInputActive", Talon::COid(0));
  return static_cast<InputActive_e>(FirstComponent(text));
}

InputId_e SrtRxInterface::GetPrimarySrcInputId() const {
  return static_cast<InputId_e>(FirstComponent(ReadText("inputPrimarySrc", Talon::COid(0))));
}

InputId_e SrtRxInterface::GetBackupSrcInputId() const {
  return static_cast<InputId_e>(FirstComponent(ReadText("inputBackupSrc", Talon::COid(0))));
}

InputId_e SrtRxInterface::GetActiveInputId() const {
  switch (GetActiveInputType()) {
    case INPUT_ACTIVE_PRIMARY:
      return GetPrimarySrcInputId();
    case INPUT_ACTIVE_BACKUP:
      return GetBackupSrcInputId();
    default:
      return INPUT_INVALID;
  }
}
