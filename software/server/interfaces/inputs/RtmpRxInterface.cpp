// The RTMP input: data-engine objects, settings, change handlers and the start and stop of
// the URL container (see RtmpRxInterface.h).
#include "RtmpRxInterface.h"

#include <cstdio>

#include "Redact.h"
#include "Str.h"
#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"
#include "vireo/PluginFactory.h"

namespace {

// Ties the RTMP input to the data engine and runs the URL container from its settings. Change
// events and UpdateVars store the current values under m_Mutex. UpdateInput(true) then compares
// them with the m_Old copies and has HandleInputEnable start or stop the container, the generator
// and the bitrate job. The receiver is wanted while the receive state is enabled and the link is
// up. An event by itself stores values and may pass a URL or adapter name on, but starting is left
// to UpdateInput, which a selection event reaches through Initialize.
std::shared_ptr<Vireo::UrlContainer> FfmpegContainer() {
  return std::shared_ptr<Vireo::UrlContainer>(
      Vireo::PluginFactory<Vireo::UrlContainer>::Instance().GetPlugin("ffmpeg"));
}

const char* EnableText(Enable_e state) { return state == ENABLE_ENABLED ? "ENABLE_ENABLED" : "ENABLE_DISABLED"; }
const char* LinkText(LinkStatus_e link) { return link == LINK_STATUS_UP ? "LINK_STATUS_UP" : "LINK_STATUS_DOWN"; }

// The functor holds a bare pointer to the input, so m_BitrateEvent has to be cancelled before the
// object goes away.
XP::CFunctor<void()> BitrateJobOf(RtmpRxInterface* input) {
  return XP::INTERNAL::GetFunctorFactory(&RtmpRxInterface::CalculateBitrate)
      .Bind<&RtmpRxInterface::CalculateBitrate>(input);
}

}  // namespace

const char* const RtmpRxInterface::DB_AUTH_USER = "talon.server";

RtmpRxInterface::RtmpRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule)
    : RtmpRxInterface(engine, schedule, FfmpegContainer()) {}

// An empty clock selects the generator's default constructor; a given one drives both the
// generator and Wall27M. The log category name is built from m_Oid, so m_Oid must stay declared
// before m_Log.
RtmpRxInterface::RtmpRxInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                                 std::shared_ptr<Vireo::UrlContainer> container, Clock_t clock)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_UrlContainer(std::move(container)),
      m_Vars(engine, INPUT_RTMP, "rtmpinput"),
      m_Schedule(schedule),
      m_Oid(static_cast<int>(INPUT_RTMP)),
      m_Clock(clock),
      m_TsGenerator(clock ? new Vireo::TsTransportGenerator(clock) : new Vireo::TsTransportGenerator()),
      m_Log(log4cpp::Category::getInstance("kestrel52.input.RtmpRxInterface" + m_Oid.OidStr())) {
  m_Log.debug("%s()%d", "RtmpRxInterface", __LINE__);
  SetupRtmpReceiveDG();
  const std::string i = m_Oid.OidStr();
  for (const char* label : {"rtmpinputUrl", "rtmpinputNic", "rtmpinputNetwork", "inputsrcState"})
    m_Vars.Engine().SubscribeVar(label, this, i);
  // The selection variables are not this input's own row, hence the ".%" instance instead of i.
  for (const char* label : {"inputPrimarySrc", "inputBackupSrc"}) m_Vars.Engine().SubscribeVar(label, this, ".%");
}

RtmpRxInterface::~RtmpRxInterface() {
  // Done before m_Mutex is taken: HandleEvent locks it, so waiting for a running handler with the
  // lock held could deadlock.
  m_Vars.Engine().UnsubscribeAllAndWait(this);
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // Waiting under m_Mutex works because CalculateBitrate does not take that mutex; it must stay
  // that way, or this wait can hang.
  m_BitrateEvent.CancelAndWait();
  if (m_RtmpReceiverIsRun) HandleInputEnable(ENABLE_DISABLED);
  // The generator's thread ends with it; nothing of ours is subscribed any more.
  m_TsGenerator->UnsubscribeTsPacket(GeneratorFunctor());
}

void RtmpRxInterface::SetupRtmpReceiveDG() {
  m_Log.debug("RtmpRxInterface:: %s", "SetupRtmpReceiveDG");
  m_Vars.CreateInputSrcRow("RTMP", this);
  Talon::CParam values(Talon::PARAM_OBJECT);
  values["rtmpinputLabel"] = "RTMP Input";
  m_Vars.Engine().CreateGroup("RtmpInput", m_Oid, this, values, Talon::CParam(), Talon::CParam());
  // "1" is also what GetRxBitrate publishes for a rate within the limit, so the row starts out
  // consistent with a rate of 0.
  Publish("rtmpinputRateExceedStatus", "1");
}

// For callers on the schedule's thread, which is attached to the data engine just for the duration
// of the write.
void RtmpRxInterface::PublishAttached(const std::string& label, const std::string& value) const {
  Talon::CDataEngine::AttachThread();
  Publish(label, value);
  Talon::CDataEngine::DetachThread();
}

// --- change events -----------------------------------------------------------------------

void RtmpRxInterface::HandleEvent(const std::string& label, const Talon::COid&, const std::string&,
                                  const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s() %s", "HandleEvent", label.c_str());
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  bool selected = false;
  if (m_Vars.IsSelectionEvent(label, newValue, selected)) {
    if (selected) {
      m_Log.debug("%s Primary or Backup Input Src is RTMP", "HandleEvent");
      Initialize();
    }
    // Deselection only clears the flag, so DoApplySettings no longer requests a buffer clear; the
    // receiver is not stopped here.
    m_IsPrimaryOrBackup = selected;
  } else if (label == "rtmpinputNic") {
    // The value is the adapter's row instance, not its name; HandleNicUpdate looks the name up.
    m_Nic = newValue;
    HandleNicUpdate();
  } else if (label == "rtmpinputNetwork") {
    SelectNetwork(newValue);
  } else if (label == "rtmpinputUrl") {
    m_Url = newValue;
    // The container gets the new URL at once. m_OldUrl is left alone, so the next
    // UpdateInput(true) still sees a difference and hands it over again.
    UpdateUrl(m_Url);
  } else if (label == "inputsrcState") {
    int state = 0;
    XP::Str::ToNum(state, newValue);
    // Only stored: the start or stop follows when UpdateInput(true) compares it with
    // m_OldReceiveState.
    m_ReceiveState = static_cast<Enable_e>(state);
  }
}

void RtmpRxInterface::SelectNetwork(const std::string& value) {
  int network = 0;
  XP::Str::ToNum(network, value);
  std::printf("##==> rtmpinputNetwork ");
  ReceiverVars::AdapterHooks_t hooks;
  hooks.setNic = [this](const std::string& name) {
    std::printf("#=> interface:%s\n", name.c_str());
    std::fflush(stdout);
  };
  // Address and link are not taken from the hooks: UpdateVars reads both, and HandleNicUpdate
  // reads the link when the adapter name changes.
  hooks.setAddress = [](const XP::CIpAddress&) {};
  hooks.setLink = [](LinkStatus_e) {};
  // Writes rtmpinputNic of the adapter found, whose event runs the adapter update.
  m_Vars.SelectNicByNetwork(network, hooks);
}

void RtmpRxInterface::HandleNicUpdate() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  const std::string name = m_Nic.empty() ? std::string() : m_Vars.ReadText("networkadapterName", Talon::COid(m_Nic));
  // The link is read again only for a different adapter name; with the same name m_LinkStatus
  // keeps its value. An empty m_Nic counts as an empty name.
  if (name != m_NicName) {
    const std::string link =
        m_Nic.empty() ? std::string() : m_Vars.ReadText("networkconnectorLinkStatus", Talon::COid(m_Nic));
    m_LinkStatus = static_cast<LinkStatus_e>(Talon::CParam(link).ToInt32(0));
    SetNicName(name);
  }
  // The network number follows the adapter: "1" for eth0, "2" for any other name, an empty one
  // included.
  Publish("rtmpinputNetwork", name == "eth0" ? "1" : "2");
}

void RtmpRxInterface::SetNicName(const std::string& name) {
  m_NicName = name;
  if (m_UrlContainer) m_UrlContainer->SetInterface(name);
}

void RtmpRxInterface::UpdateUrl(const std::string& url) {
  // The log gets only the redacted form, while the container needs the full URL.
  m_Log.debug("Updating URL to: %s", XP::RedactUrl(url).c_str());
  if (m_UrlContainer) m_UrlContainer->SetUrl(url);
}

// --- start-up and settings ---------------------------------------------------------------

void RtmpRxInterface::Initialize() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // Only a primary or backup source is initialised: a settings change then clears the
  // buffers, which restarts the input with what changed.
  m_IsPrimaryOrBackup = true;
  // UpdateVars ends in UpdateInput(true), so an enabled input whose link is up is started within
  // this call.
  UpdateVars();
}

void RtmpRxInterface::UpdateVars() {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  // A fresh unit's NIC setting names no adapter: the table's first is taken and published.
  m_Vars.CheckNicAgainstTable();
  const std::string nic = m_Vars.Read("rtmpinputNic");
  const std::string i = m_Oid.OidStr();
  Talon::CParam values;
  // One request fetches everything. Without an adapter its three variables are left out, and name,
  // address and link are then taken from empty text.
  if (!nic.empty())
    m_Vars.GetValues(ReceiverVars::Request({"networkadapterName" + nic, "networkadapterIpAddress" + nic,
                                            "networkconnectorLinkStatus" + nic, "inputsrcState" + i,
                                            "rtmpinputUrl" + i}),
                     values);
  else
    m_Vars.GetValues(ReceiverVars::Request({"inputsrcState" + i, "rtmpinputUrl" + i}), values);
  auto text = [&](const char* label, const std::string& inst) {
    const Talon::CParam& v = values[label][inst];
    return v.IsNull() ? std::string() : v.ToString();
  };
  // The request appends the instance as it was read, but the answer is looked up under the form
  // COid gives it.
  const std::string nicKey = nic.empty() ? std::string() : Talon::COid(nic).OidStr();
  m_Nic = nic;
  const std::string name = nic.empty() ? std::string() : text("networkadapterName", nicKey);
  m_Log.debug("nicName = %s", name.c_str());
  // Skipped for an unchanged name, so the container is not given the same interface again.
  if (name != m_NicName) SetNicName(name);
  SetLocalIpAddress(XP::CIpAddress(nic.empty() ? std::string() : text("networkadapterIpAddress", nicKey)));
  SetLinkStatus(static_cast<LinkStatus_e>(
      Talon::CParam(nic.empty() ? std::string() : text("networkconnectorLinkStatus", nicKey)).ToInt32(0)));
  SetReceiveState(static_cast<Enable_e>(Talon::CParam(text("inputsrcState", i)).ToInt32(0)));
  m_Url = text("rtmpinputUrl", i);
  Publish("rtmpinputNetwork", name == "eth0" ? "1" : "2");
  UpdateInput(true);
}

void RtmpRxInterface::DoApplySettings(const VarCache&) {
  bool clear;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    clear = m_IsPrimaryOrBackup;
  }
  // Not under m_Mutex: the write runs the selection's handlers, which call back in.
  if (clear) m_Vars.RequestClearBuffer();
  // Runs whether or not the input is selected. It reads no variables itself, but compares what the
  // events and setters have stored.
  UpdateInput(true);
}

// --- the contract ------------------------------------------------------------------------

void RtmpRxInterface::SetReceiveState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_ReceiveState = state;
}

// More than a getter: it refreshes m_ReceiveState from the database, so a later UpdateInput(true)
// can find a change. The read is made before the lock is taken.
Enable_e RtmpRxInterface::GetReceiveState() {
  const Enable_e state = static_cast<Enable_e>(m_Vars.ReadNumber("inputsrcState"));
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_ReceiveState = state;
  return state;
}

void RtmpRxInterface::SetLinkStatus(LinkStatus_e link) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_Log.debug("update %s linkStatus is %s ", m_NicName.c_str(), LinkText(link));
  m_LinkStatus = link;
}

// The address is not passed to the container; a changed one makes UpdateInput hand over the URL
// again.
void RtmpRxInterface::SetLocalIpAddress(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  m_LocalIpAddress = address;
}

// Returns the adapter's name, not the row instance kept in m_Nic.
std::string RtmpRxInterface::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_NicName;
}

uint64_t RtmpRxInterface::GetRxBitrate() {
  const uint64_t rate = m_RxBitrate.load();
  // The limit itself still passes: 12582912 publishes "1", 12582913 publishes "2". The status is
  // therefore refreshed only when somebody asks for the rate.
  PublishAttached("rtmpinputRateExceedStatus", rate <= BITRATE_12_MBIT ? "1" : "2");
  return rate;
}

bool RtmpRxInterface::IsStarted() const {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_RtmpReceiverIsRun;
}

bool RtmpRxInterface::IsPrimaryOrBackup() const {
  std::lock_guard<std::recursive_mutex> lock(m_Mutex);
  return m_IsPrimaryOrBackup;
}

// --- start and stop ----------------------------------------------------------------------

void RtmpRxInterface::UpdateInput(bool force) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_Mutex);
    // Without force no setting is compared and nothing starts or stops; only restartDecode is
    // written.
    if (force) {
      bool changed = false;
      // A new URL is handed over right here, so it does not set changed.
      if (m_Url != m_OldUrl) {
        UpdateUrl(m_Url);
        m_OldUrl = m_Url;
      }
      if (m_LocalIpAddress != m_OldLocalIpAddress) {
        m_OldLocalIpAddress = m_LocalIpAddress;
        changed = true;
      }
      if (m_Nic != m_OldNic) {
        // Must come before the link comparison below: a new adapter name also refreshes
        // m_LinkStatus, and that value decides whether to start or stop.
        HandleNicUpdate();
        m_OldNic = m_Nic;
        changed = true;
      }
      if (m_ReceiveState != m_OldReceiveState) {
        m_OldReceiveState = m_ReceiveState;
        changed = true;
      }
      if (m_LinkStatus != m_OldLinkState) {
        m_OldLinkState = m_LinkStatus;
        changed = true;
      }
      m_Log.debug("rtmp_UpdateInput m_OldReceiveState = %s, NIC = %s, m_OldLinkState = %s, m_RtmpReceiverIsRun = %s",
                  EnableText(m_OldReceiveState), m_NicName.c_str(), LinkText(m_OldLinkState),
                  m_RtmpReceiverIsRun ? "true" : "false");
      // Both conditions are needed: an enabled input whose link goes down is stopped, and it
      // starts again on a forced update once the link is up.
      const bool wanted = m_OldReceiveState == ENABLE_ENABLED && m_OldLinkState == LINK_STATUS_UP;
      if (wanted && !m_RtmpReceiverIsRun) {
        m_Log.debug("rtmp_start_reciever");
        HandleInputEnable(ENABLE_ENABLED);
        // The start has already given the container its URL, so the hand-over below would be a
        // repeat.
        changed = false;
      } else if (!wanted && m_RtmpReceiverIsRun) {
        m_Log.debug("rtmp_stop_reciever");
        HandleInputEnable(ENABLE_DISABLED);
      }
      if (changed) UpdateUrl(m_Url);
    }
  }
  WriteRestartDecode();
}

void RtmpRxInterface::WriteRestartDecode() {
  Talon::CDataEngine::AttachThread();
  // Written to instance 0, not to this input's own row.
  m_Vars.Engine().UpdateVar("restartDecode", Talon::COid(0), "1", false, Talon::CParam(Talon::PARAM_OBJECT), true);
  Talon::CDataEngine::DetachThread();
}

// Call with m_Mutex held, as UpdateInput and the destructor do. Sync is published as "2" in both
// directions; CalculateBitrate raises it to "1" once data is measured.
void RtmpRxInterface::HandleInputEnable(Enable_e state) {
  Publish("rtmpinputTsSync", "2");
  if (state == ENABLE_ENABLED) {
    if (m_UrlContainer) {
      // The generator is configured and both callbacks are subscribed before Start, so the first
      // map and units delivered find everything in place.
      TsGeneratorSetUp();
      m_UrlContainer->SubscribeProgramMap(ProgramMapFunctor());
      m_UrlContainer->SubscribeAccessUnit(AccessUnitFunctor());
      m_UrlContainer->Start();
      m_RtmpReceiverIsRun = true;
    }
    UpdateUrl(m_Url);
    // Without a container m_RtmpReceiverIsRun stays false, so a later forced update can come here
    // again with a job still scheduled; the old one goes first.
    m_BitrateEvent.CancelAndWait();
    m_BitrateEvent = m_Schedule.AddEvent(BitrateJobOf(this), BITRATE_PERIOD_MS, true);
    return;
  }
  // Cancelled before the zeros are written, or a job still running could overwrite them with its
  // last measured rate.
  m_BitrateEvent.CancelAndWait();
  Publish("rtmpinputTsBitrate", "0");
  m_RxBitrate.store(0);
  if (m_UrlContainer) {
    // Returns once no unit or map is being delivered: the generator may go next.
    m_UrlContainer->Stop();
    TsGeneratorStop();
    m_UrlContainer->UnsubscribeProgramMap(ProgramMapFunctor());
    m_UrlContainer->UnsubscribeAccessUnit(AccessUnitFunctor());
    m_TsGenerator->UnsubscribeTsPacket(GeneratorFunctor());
    m_RtmpReceiverIsRun = false;
  }
}

// --- bound callbacks ---------------------------------------------------------------------

Vireo::UrlContainer::ProgramMapFunctor_t RtmpRxInterface::ProgramMapFunctor() {
  // A new functor is built on each call: HandleInputEnable subscribes with one and unsubscribes
  // with another bound to the same method and object.
  return XP::INTERNAL::GetFunctorFactory(&RtmpRxInterface::ReceiveProgramMap)
      .Bind<&RtmpRxInterface::ReceiveProgramMap>(this);
}

Vireo::UrlContainer::AccessUnitFunctor_t RtmpRxInterface::AccessUnitFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&RtmpRxInterface::ReceiveAu).Bind<&RtmpRxInterface::ReceiveAu>(this);
}

Vireo::TsTransportGenerator::PacketFunctor_t RtmpRxInterface::GeneratorFunctor() {
  return XP::INTERNAL::GetFunctorFactory(&RtmpRxInterface::ReceiveTsPacket)
      .Bind<&RtmpRxInterface::ReceiveTsPacket>(this);
}
