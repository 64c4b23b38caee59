// The HLS input: data-engine objects, settings, change handlers and the life of the reader
// (see HlsRxInterface.h).
#include "HlsRxInterface.h"

#include "HlsRxPushRules.h"

#include <sys/stat.h>

#include "Str.h"
#include "Time.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"
#include "vireo/PluginFactory.h"

namespace {

// Keeps the HLS settings and runs the reader from them. Setters only record values in
// m_InputConfig and m_State under m_Lock, and most of them raise m_DirtyFlag; the end of the
// transaction then calls UpdateInput, which stops the reader, adjusts its subscription and starts
// it with the collected settings. Being selected as primary or backup source takes another way in:
// Initialize reloads all settings and forces the same update. Packets come from the reader through
// PutTsPacket, and a separate thread runs ProcessPackets. PID changes of the outgoing service
// reset the timeline and choose who controls the output rate.
const InputId_e kHlsId = INPUT_HLS;
// The constructor subscribes to these labels and HandleEvent compares against the same two names,
// so a label added only here would be delivered and then ignored.
const char* const kPidLabels[] = {"sivideoPid", "siaudioPid"};

Vireo::HlsTsInput* FfmpegReader() { return Vireo::PluginFactory<Vireo::HlsTsInput>::Instance().GetPlugin("ffmpeg"); }


}  // namespace

// An MPEG transport stream packet has 188 bytes, that is 1504 bits, so this is the number of
// packets in BITRATE_1_MBIT. The integer division drops a partial packet.
const uint64_t HlsRxInterface::HLS_QUEUE_SIEZ_1_MBIT = HlsRxInterface::BITRATE_1_MBIT / 1504;
const uint32_t HlsRxInterface::HLS_MAX_QUEUE_SIZE = static_cast<uint32_t>(
    HlsRxInterface::HLS_QUEUE_SIEZ_1_MBIT * (HlsRxInterface::HLS_MAX_INPUT_RATE * HlsRxInterface::HLS_QUEUE_CACHE_TIME));

// The initialiser list only prepares the two threads; they run once SetupDG has created the data
// objects. The subscriptions and the transaction handler come last, so their callbacks meet a
// fully built object.
HlsRxInterface::HlsRxInterface(Talon::CServerDataEngine& engine, const std::string& mediaPath, Hooks_t hooks)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Vars(engine, kHlsId, "hlsrx"),
      m_Hooks(std::move(hooks)),
      m_MediaPath(mediaPath),
      m_GatewayFolder("gateway" + Talon::COid(static_cast<int>(kHlsId)).OidStr()),
      m_GatewayName("gateway"),
      m_PacketQueue(HLS_MAX_QUEUE_SIZE),
      m_MaxQueueCount(HLS_MAX_QUEUE_SIZE),
      m_Log(log4cpp::Category::getInstance("kestrel.receive.hls")),
      m_ProcessThread(XP::INTERNAL::GetFunctorFactory(&HlsRxInterface::ProcessPackets)
                          .Bind<&HlsRxInterface::ProcessPackets>(this),
                      "HLS-ProcessPackets", XP::CThread::GetPriority()),
      m_ScheduleThread(engine, [this] { return m_Schedule.ProcessSchedule(); }, XP::CThread::GetPriority(),
                       "HLS-Schedule") {
  // A caller may supply its own reader factory; the ffmpeg plugin is used only when the hook is
  // empty.
  if (!m_Hooks.makeReader) m_Hooks.makeReader = &FfmpegReader;
  SetupDG();
  UpdateHlsInputStatus();
  m_ProcessThread.Run();
  m_ScheduleThread.Run();
  m_Vars.SubscribeSelection(this);
  for (const char* label : kPidLabels) engine.SubscribeVar(label, this, ".%");
  engine.RegTalonEventHandler(this);
}

// Takes things down from the outside in. The engine's callbacks go first, since a late selection
// or transaction end could start the reader again while it is being dismantled.
HlsRxInterface::~HlsRxInterface() {
  m_Vars.Engine().UnregTalonEventHandler(this);
  m_Vars.Engine().UnsubscribeAllAndWait(this);
  // UpdateInput starts the reader whenever the wanted state is enabled, so the state has to be
  // disabled first for the next call to end with a stopped reader.
  SetReceiveState(ENABLE_DISABLED);
  UpdateInput(false);
  DeleteHlsPushDir();
  // Stop() only cancels this event, because it holds m_Lock. No lock is held here, so waiting for
  // a run in progress cannot block one that needs it. The schedule thread goes after the event it
  // serves.
  m_ProfileEvent.CancelAndWait();
  m_ScheduleThread.Cancel();
  // The reader stops before the queue and the pacing thread it feeds go.
  m_HlsInput.TearDown([this](Vireo::HlsTsInput& input) {
    // Stays set, unlike in Stop(), because no reader is started after this.
    m_Stopping.store(true);
    input.Stop();
    input.Unsubscribe(PacketFunctor());
  });
  m_ProcessThread.Cancel();
}

void HlsRxInterface::SetupDG() {
  m_Log.debug("HlsRxInterface:: %s", "SetupDG");
  Talon::CServerDataEngine& engine = m_Vars.Engine();
  m_Vars.CreateInputSrcRow("HLS", this);
  engine.CreateGroup("HlsRx", m_Vars.Instance(), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  engine.CreateList("HlsRxProfile", m_Vars.Instance(), this, nullptr, Talon::CParam(), Talon::CParam());
  Publish("hlsrxRateExceedStatus", "1");
}

// --- start-up and settings ---------------------------------------------------------------

void HlsRxInterface::Initialize() {
  m_Log.debug("HlsRxInterface:: %s", "Initialize");
  m_Vars.CheckNicAgainstTable();
  const std::string hlsInstPath = m_MediaPath + "/.hls";
  // The "live" folder name must match the one PushUrl(true) puts into the URL, or the published
  // address would not lead to this folder.
  const std::string hlsLocalPath = hlsInstPath + "/live" + m_Vars.Instance().OidStr();
  HlsPush::MakeOpenDir(hlsInstPath);
  HlsPush::MakeOpenDir(hlsLocalPath);
  m_Log.debug("HlsRxInterface:: %s - hlsInstPath:%s", "Initialize", hlsInstPath.c_str());
  m_Log.debug("HlsRxInterface:: %s - hlsLocalPath:%s", "Initialize", hlsLocalPath.c_str());
  // Both push forms have their folder from the start.
  CreateHlsPushDir();
  Publish("hlsrxDecryptionState", std::to_string(HLS_DECRYPTION_STATE_OK));
  Publish("hlsrxEncryptionMode", "1");
  Publish("hlsrxConnectionState", "1");
  // Initialize runs only for a primary or backup source: its settings then clear the
  // buffers, also after a restart, when no change of the selection said so.
  m_IsHlsInputSrc.store(true);
  // UpdateVars only records the settings; the forced UpdateInput after it hands them to the
  // reader. Force matters when the source is selected again with nothing changed: the subscription
  // is renewed even then. UpdateInput also clears m_DirtyFlag, so the end of the transaction does
  // not restart the reader once more.
  UpdateVars();
  UpdateInput(true);
}

// Reloads the whole configuration through the ordinary setters. All instance values come from one
// request, taken before the first setter runs, so nothing the setters publish can alter what is
// applied here.
void HlsRxInterface::UpdateVars() {
  m_Log.debug("HlsRxInterface::%s", "UpdateVars");
  const std::string nic = m_Vars.Read("hlsrxNic");
  const ReceiverVars::AdapterRow_t adapter = m_Vars.ReadAdapter(nic);
  const std::string i = m_Vars.Instance().OidStr();
  Talon::CParam values;
  m_Vars.GetValues(ReceiverVars::Request({"inputsrcState" + i, "hlsrxMode" + i, "hlsrxUrl" + i, "hlsrxProfile" + i,
                                          "hlsrxDecryptionMode" + i, "hlsrxDecryptionKey" + i,
                                          "hlsrxDiscoveryTimeout" + i}),
                   values);
  auto text = [&](const char* label) {
    // A null value becomes an empty text, and the number helper below builds on the same text with
    // 0 as its fallback.
    const Talon::CParam& v = values[label][i];
    return v.IsNull() ? std::string() : v.ToString();
  };
  auto number = [&](const char* label) { return Talon::CParam(text(label)).ToUInt32(0); };
  const std::string profile = text("hlsrxProfile");
  SetNic(adapter.name);
  SetLocalIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
  SetInputSrcState(static_cast<Enable_e>(number("inputsrcState")));
  // The mode goes before the URL because SetUrl picks the pull or push rule by m_Mode. In a push
  // mode, SetMode first gives the live form, .../live<instance>/stream.m3u8, and SetUrl then
  // replaces it with the gateway form, .../<m_GatewayFolder>/gateway.m3u8, which is the one that
  // stays.
  SetMode(Hls::Translate(static_cast<HlsMode_e>(number("hlsrxMode"))));
  SetUrl(text("hlsrxUrl"));
  // Must follow SetMode and SetUrl: ApplyUrlRule drops the profile when URL or mode changes, and
  // the stored choice would be lost if it were set earlier.
  UpdateProfile(profile);
  SetDecryptionMode(Hls::Translate(static_cast<HlsDecryptionMode_e>(number("hlsrxDecryptionMode"))));
  SetDecryptionKey(text("hlsrxDecryptionKey"));
  SetDiscoveryTimeout(number("hlsrxDiscoveryTimeout"));
}

void HlsRxInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_Log.debug("HlsRxInterface::%s() label: %s inst: %s", "HandleOps", op.Label().c_str(),
              op.Inst().OidStr().c_str());
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void HlsRxInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  // Values are never logged: one of them is the decryption key.
  m_Log.debug("HlsRxInterface::%s() label: %s inst: %s", "HandleVars", label.c_str(), instance.OidStr().c_str());
  const uint32_t number = value.ToUInt32(0);
  if (label == "inputsrcState") {
    SetInputSrcState(static_cast<Enable_e>(number));
  } else if (label == "hlsrxNic") {
    const ReceiverVars::AdapterRow_t adapter = m_Vars.ReadAdapter(value.ToString(""));
    if (adapter.found == 3) {
      ClearProfileList(m_Vars.Instance());
      {
        // Guards m_Profiles only; the scope ends so that this lock is released before
        // SelectNicByInstance runs with hooks made from this object.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        m_Profiles.clear();
      }
    }
    m_Vars.SelectNicByInstance(value.ToString(""), ReceiverVars::HooksOf(*this));
  } else if (label == "hlsrxNetwork") {
    int network = 0;
    XP::Str::ToNum(network, value.ToString(""));
    m_Vars.SelectNicByNetwork(network, ReceiverVars::HooksOf(*this));
  } else if (label == "hlsrxUrl") {
    const std::string url = value.ToString("");
    // Read before SetUrl replaces it. The comparison uses the URL in the reader's configuration,
    // which in a push mode is the generated one, not the last one written. With no earlier URL
    // there is no list to clear.
    const std::string effective = GetUrl();
    if (!effective.empty() && effective != url) ClearProfileList(m_Vars.Instance());
    SetUrl(url);
  } else if (label == "hlsrxProfile") {
    const std::string url = value.ToString("");
    UpdateProfile(url);
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    // The first entry whose program equals the text wins: with programs a, b, b and the text b,
    // the index becomes 1. Without a match m_ProfileIndex keeps its value.
    for (size_t k = 0; k < m_Profiles.size(); ++k)
      if (m_Profiles[k].program == url) {
        m_ProfileIndex = static_cast<uint32_t>(k);
        break;
      }
  } else if (label == "hlsrxMode") {
    ClearProfileList(m_Vars.Instance());
    SetMode(Hls::Translate(static_cast<HlsMode_e>(number)));
  } else if (label == "hlsrxDecryptionMode") {
    SetDecryptionMode(Hls::Translate(static_cast<HlsDecryptionMode_e>(number)));
  } else if (label == "hlsrxDecryptionKey") {
    SetDecryptionKey(value.ToString(""));
  } else if (label == "hlsrxDiscoveryTimeout") {
    SetDiscoveryTimeout(number);
  }
  // The buffer is cleared only for a selected source with changes still to apply. The flag may
  // also come from an earlier write of the same transaction, so several writes can each make this
  // request.
  if (IsDirty() && m_IsHlsInputSrc.load()) m_Vars.RequestClearBuffer();
}

// --- change events -----------------------------------------------------------------------

void HlsRxInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  bool selected = false;
  if (m_Vars.IsSelectionEvent(label, newValue, selected)) {
    if (selected) {
      m_Log.debug("%s Primary or Backup Input Src is HLS", "HandleEvent");
      // Initialize raises m_IsHlsInputSrc itself before it loads the settings; the store after
      // this branch matters for a deselected source, whose later writes then no longer request a
      // buffer clear.
      Initialize();
    } else {
      m_Log.debug("%s Primary or Backup Input Src is not HLS", "HandleEvent");
    }
    m_IsHlsInputSrc.store(selected);
    return;
  }
  if (label == "sivideoPid" || label == "siaudioPid") TrackPid(label);
}

// Takes the PID from the data engine rather than from the event: the first instance found below 1
// counts, and with none the PID becomes 0. The label decides which of the two PIDs is stored.
void HlsRxInterface::TrackPid(const std::string& label) {
  Talon::CParam values;
  int pid = 0;
  if (m_Vars.GetValues(ReceiverVars::Request({label + Talon::COid(1).OidStr() + ".%"}), values)) {
    const Talon::CParam& instances = values[label];
    if (instances.Length() > 0) {
      const std::string value = m_Vars.ReadText(label, Talon::COid(instances.GetKey(0)));
      XP::Str::ToNum(pid, value);
    }
  }
  (label == "sivideoPid" ? m_VideoPid : m_AudioPid).store(pid);
  // Evaluated after the new PID is stored. A timed PID of 0 leaves nothing to time the output by,
  // so rate control passes to Vireo.
  SetControlOutputRateByVireo(GetTimedPid() == 0);
  m_Log.debug("HlsRxInterface::%s video pid:%d - audio pid:%d", "HandleEvent", m_VideoPid.load(), m_AudioPid.load());
  m_TimelineReset.store(true);
}

void HlsRxInterface::HandleTalonEvent(Talon::TalonEvent_e event) {
  // Waiting for the end of the transaction turns many writes into one restart: a new URL, mode and
  // key written together raise the flag three times but run UpdateInput once.
  if (event == Talon::TALON_EVENT_TXN_END && IsDirty()) UpdateInput(false);
}

// --- the setters -------------------------------------------------------------------------

void HlsRxInterface::SetReceiveState(Enable_e state) {
  // Changes the wanted state without raising m_DirtyFlag, so the caller has to run UpdateInput
  // itself, as the destructor does.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.wanted = state;
}

Enable_e HlsRxInterface::GetInputSrcState() {
  // The engine is read before m_Lock is taken. Only the cached copy is refreshed; the wanted state
  // and m_DirtyFlag stay as they are.
  const Enable_e state = static_cast<Enable_e>(m_Vars.ReadNumber("inputsrcState"));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputSrcState = state;
  return state;
}

void HlsRxInterface::SetInputSrcState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputSrcState = state;
  m_State.wanted = state;
  m_DirtyFlag = true;
}

void HlsRxInterface::SetLinkStatus(LinkStatus_e link) {
  Publish("hlsrxLinkStatus", std::to_string(static_cast<int>(link)));
  // A link change does not raise m_DirtyFlag, so by itself it does not make the end of a
  // transaction restart the reader; the next UpdateInput takes it into account.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.link = link;
}

std::string HlsRxInterface::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Nic;
}

void HlsRxInterface::SetNic(const std::string& nic) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Nic = nic;
  m_InputConfig.nic = nic;
  m_DirtyFlag = true;
}

// Reads m_LocalIpAddress without locking, so the caller must hold m_Lock, as ApplyUrlRule does.
std::string HlsRxInterface::PushUrl(bool liveForm) const {
  const std::string base = "http://" + m_LocalIpAddress.GetIp(false) + "/hls/";
  if (liveForm) return base + "live" + m_Vars.Instance().OidStr() + "/stream.m3u8";
  return base + m_GatewayFolder + "/" + m_GatewayName + ".m3u8";
}

// Derives the reader's URL from m_Url, m_Mode and the local address. Pull takes the URL as
// written; push ignores it and uses a generated one, which also becomes the profile. The callers
// differ in two choices: SetMode asks for the live form and stays silent, while SetUrl and
// SetLocalIpAddress ask for the gateway form and report it.
void HlsRxInterface::ApplyUrlRule(bool liveForm, bool raise) {
  std::string profile, pushUrl;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    const bool changed = m_InputConfig.url != m_Url || m_InputConfig.mode != m_Mode;
    // A profile belongs to the URL it was chosen from. In pull mode, going from URL A to B clears
    // it, while writing A again keeps it; the first URL after an empty one keeps it too.
    if (changed && !m_InputConfig.url.empty()) m_Profile.clear();
    if (m_Mode == Vireo::HlsModePull) {
      m_InputConfig.url = m_Url;
    } else {
      m_LiveForm = liveForm;
      pushUrl = PushUrl(liveForm);
      m_InputConfig.url = pushUrl;
      m_Profile = pushUrl;
    }
    profile = m_Profile;
    m_DirtyFlag = true;
  }
  UpdateProfile(profile);
  // In pull mode pushUrl is still empty, so the delegate hears only of generated push addresses.
  // It is called after this method has released its own lock.
  if (raise && !pushUrl.empty()) m_UrlStatusDelegate(pushUrl);
}

void HlsRxInterface::SetMode(Vireo::HlsMode_e mode) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Mode = mode;
  }
  // Runs while m_InputConfig still holds the old mode, because the rule detects a mode change by
  // comparing that with m_Mode. Storing the new mode first would hide the change and keep the old
  // profile.
  ApplyUrlRule(true, false);
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputConfig.mode = m_Mode;
}

void HlsRxInterface::SetUrl(const std::string& url) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_Url = url;
  }
  ApplyUrlRule(false, true);
}

void HlsRxInterface::SetLocalIpAddress(const XP::CIpAddress& address) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    m_LocalIpAddress = address;
  }
  ApplyUrlRule(false, true);
}

void HlsRxInterface::SetDiscoveryTimeout(unsigned ms) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputConfig.discoveryTimeout = ms;
  m_DirtyFlag = true;
}

void HlsRxInterface::SetDecryptionMode(Vireo::HlsCryptoMode_e mode) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputConfig.decryptionMode = mode;
  m_DirtyFlag = true;
}

void HlsRxInterface::SetDecryptionKey(const std::string& key) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputConfig.decryptionKey = key;
  m_DirtyFlag = true;
}

// Returns the URL meant for the reader, which in a push mode is the generated address and not the
// text passed to SetUrl.
std::string HlsRxInterface::GetUrl() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_InputConfig.url;
}

Vireo::HlsMode_e HlsRxInterface::GetHlsMode() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_InputConfig.mode;
}

Vireo::HlsInputConfig_t HlsRxInterface::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_InputConfig;
}

bool HlsRxInterface::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_DirtyFlag;
}

// --- the reader --------------------------------------------------------------------------

std::shared_ptr<Vireo::HlsTsInput> HlsRxInterface::Reader() const { return m_HlsInput.Current(); }

bool HlsRxInterface::HasReader() const { return Reader() != nullptr; }

// Subscribe and Unsubscribe both get their functor here, so both name the same method on the same
// object.
HlsRxInterface::PacketFunctor_t HlsRxInterface::PacketFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&HlsRxInterface::PutTsPacket).Bind<&HlsRxInterface::PutTsPacket>(this);
}

// Brings the reader in line with the recorded settings, always by a full stop and, if receiving is
// wanted, a start. The subscription is touched only when the state changed or the caller forces
// it. m_Lock is held throughout, so a setter on another thread waits and its change counts for the
// next update.
void HlsRxInterface::UpdateInput(bool force) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Log.debug(
      "HlsRxInterface::%s() - m_OldReceiveState:%d - m_ReceiveState:%d - m_OldLinkStatus:%d -  m_LinkStatus:%d - "
      "m_DirtyFlag:%d",
      "UpdateInput", static_cast<int>(m_State.applied), static_cast<int>(m_State.wanted),
      static_cast<int>(m_State.appliedLink), static_cast<int>(m_State.link), m_DirtyFlag ? 1 : 0);
  Stop();
  if (m_State.Changed() || force) {
    if (m_State.WasRunning()) {
      if (std::shared_ptr<Vireo::HlsTsInput> reader = Reader()) {
        reader->Unsubscribe(PacketFunctor());
        m_TimelineReset.store(true);
      }
    }
    if (m_State.Runnable()) {
      // The reader is made when first needed and kept for later restarts. If none can be had, the
      // subscription is skipped and Start() returns without effect.
      if (!HasReader()) m_HlsInput.SetUp([this] { return m_Hooks.makeReader(); }, [](Vireo::HlsTsInput&) {});
      if (std::shared_ptr<Vireo::HlsTsInput> reader = Reader()) reader->Subscribe(PacketFunctor());
    }
  }
  if (m_State.wanted == ENABLE_ENABLED) Start();
  m_PacketQueue.Clear();
  ResetBitrateStats();
  // Lowered only after Start() has handed over m_InputConfig, and under the same lock, so no
  // change recorded meanwhile can lose its mark.
  m_DirtyFlag = false;
  // Must come last: Changed() and WasRunning() above need the state of the previous update to
  // compare with.
  m_State.MarkApplied();
}

void HlsRxInterface::Start() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  std::shared_ptr<Vireo::HlsTsInput> reader = Reader();
  if (!reader) return;
  ResetBitrateStats();
  // The only place where the recorded settings reach the reader; until this call a setter has
  // changed nothing but m_InputConfig.
  reader->Configure(m_InputConfig);
  reader->Start();
  m_ProfileEvent = m_Schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&HlsRxInterface::UpdateHlsProfileListStatus)
                                           .Bind<&HlsRxInterface::UpdateHlsProfileListStatus>(this),
                                       PROFILE_PERIOD_MS, true);
  // Each start begins with Vireo in control of the rate; TrackPid decides anew when a PID change
  // arrives.
  SetControlOutputRateByVireo(true);
}

void HlsRxInterface::Stop() {
  // UpdateInput already holds m_Lock when it calls Stop() and Start(), which works because the
  // mutex is recursive.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  std::shared_ptr<Vireo::HlsTsInput> reader = Reader();
  // A packet held in the pacing wait belongs to the old configuration.
  BumpGeneration();
  if (!reader) return;
  // The reader's callback may wait for room in the queue: it gives up while the reader stops.
  m_Stopping.store(true);
  reader->Stop();
  // Lowered again once the reader has stopped, or the callbacks of the next start would give up as
  // soon as the queue is full.
  m_Stopping.store(false);
  // Cancels without waiting, since m_Lock is held here; Start() adds the event anew.
  m_ProfileEvent.Cancel();
  ResetBitrateStats();
}
