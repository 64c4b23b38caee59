// The MPEG-over-IP receiver: data-engine objects, settings, selection and the
// reconfiguration of the socket input.
#include "MpegIpReceive.h"

#include "MpegIpRxShared.h"

#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

// Binds a method without arguments to its owner for the schedule. The functor refers to the owner
// without owning it, so the event must be cancelled before the owner goes, as the destructor does.
template <void (MpegIpReceive::*M)()>
XP::CFunctor<void()> BindJob(MpegIpReceive* owner) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(owner);
}

// Used for subscribing and again for unsubscribing: the destructor builds a second functor from
// the same method and owner and relies on it matching the first.
Vireo::TsInput::PacketFunctor_t BindPackets(MpegIpReceive* owner) {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpReceive::PutTsPacket).Bind<&MpegIpReceive::PutTsPacket>(owner);
}

Vireo::TsInputIp::IpStatusFunctor_t BindIpStatus(MpegIpReceive* owner) {
  return XP::INTERNAL::GetFunctorFactory(&MpegIpReceive::UpdateIpStatus).Bind<&MpegIpReceive::UpdateIpStatus>(owner);
}

}  // namespace

MpegIpReceive::MpegIpReceive(Talon::CServerDataEngine& engine, XP::CSchedule& schedule)
    : MpegIpReceive(engine, schedule, std::unique_ptr<MpegIpSocketIo>(new MpegIpSocket())) {}

MpegIpReceive::MpegIpReceive(Talon::CServerDataEngine& engine, XP::CSchedule& schedule,
                             std::unique_ptr<MpegIpSocketIo> socket)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Socket(std::move(socket)),
      m_Schedule(schedule),
      m_Vars(engine, INPUT_MPEGIP, "mpegiprx"),
      m_Log(log4cpp::Category::getInstance("kestrel.receive.mpegip.")) {
  // The data-engine objects come first, because the status pass and the socket callbacks
  // registered below may publish into them.
  SetupDG();
  m_StatusEvent = m_Schedule.AddEvent(BindJob<&MpegIpReceive::UpdateStatus>(this), STATUS_PERIOD_MS, true);
  m_Socket->SubscribeIpStatus(BindIpStatus(this));
  m_Socket->Subscribe(BindPackets(this));
  m_Vars.SubscribeSelection(this);
}

MpegIpReceive::~MpegIpReceive() {
  // Waits for a status pass already running on the shared schedule's thread, so that none can
  // touch the members while they are torn down.
  m_StatusEvent.CancelAndWait();
  // Once these return the receive thread calls nothing of this object.
  m_Socket->Unsubscribe(BindPackets(this));
  m_Socket->UnsubscribeIpStatus(BindIpStatus(this));
  // Ends the change events last and waits for handlers still running; after this the engine no
  // longer calls this sink.
  m_Vars.Engine().UnsubscribeAllAndWait(this);
}

void MpegIpReceive::SetupDG() {
  m_Log.debug("MpegIpReceive::%s", "SetupDG");
  m_Vars.CreateInputSrcRow("MPEG/IP", this);
  m_Vars.Engine().CreateList("MpegIpRx", m_Vars.Instance(), this, nullptr, Talon::CParam(), Talon::CParam());

  // The rate status is seeded only when the helper reports true; otherwise the value already in
  // the engine stays.
  if (MpegIpRx::CreateFirstStartGroup(m_Vars, this, m_Log)) Publish("mpegiprxRateExceedStatus", "1");
  MpegIpRx::DeclareIgmpList(m_Vars, this);
  MpegIpRx::PublishInitialStatus(m_Vars);
  MpegIpRx::SubscribeOwn(m_Vars, this, m_Log);
}

bool MpegIpReceive::GetValues(const Talon::CParam& request, Talon::CParam& result) const {
  return m_Vars.GetValues(request, result);
}

// Brings the receiver in line with the engine: the adapter check comes first, because UpdateVars
// reads the adapter setting, and the forced UpdateInput then applies what was read.
void MpegIpReceive::Initialize() {
  m_Log.debug("MpegIpReceive:: %s", "Initialize");
  m_Vars.CheckNicAgainstTable();
  UpdateVars();
  UpdateInput(true);
}

// Reloads all settings through the same setters that single writes use. They only store values and
// mark them dirty; the socket input stays as it is until UpdateInput.
void MpegIpReceive::UpdateVars() {
  m_Log.debug("MpegIpReceive::%s", "UpdateVars");
  const std::string nic = ReadText("mpegiprxNic", m_Vars.Instance());
  const ReceiverVars::AdapterRow_t adapter = m_Vars.ReadAdapter(nic);
  m_Log.debug("MpegIpReceive::%s() %u %lu %s", "UpdateVars", static_cast<unsigned>(__LINE__),
              static_cast<unsigned long>(adapter.found), nic.c_str());
  SetNic(adapter.name);
  SetNicIpAddress(XP::CIpAddress(adapter.address));
  SetLinkStatus(static_cast<LinkStatus_e>(adapter.link));
  // The 0 passed to ToInt32 is the fallback for a text that gives no number.
  auto number = [&](const char* label, const Talon::COid& instance) {
    return Talon::CParam(ReadText(label, instance)).ToInt32(0);
  };
  SetInputSrcState(static_cast<Enable_e>(number("inputsrcState", m_Vars.Instance())));
  SetStreamMode(static_cast<IpStreamMode_e>(number("mpegiprxStreamMode", m_Vars.Instance())));
  SetDestinationIp(XP::CIpAddress(ReadText("mpegiprxDestinationIp", m_Vars.Instance())));
  // Keeps the low 16 bits, so a stored 65537 would become port 1.
  SetDestinationPort(static_cast<unsigned short>(number("mpegiprxDestinationPort", m_Vars.Instance()) & 0xFFFF));
  SetIgmpFilterMode(static_cast<IgmpFilterMode_e>(number("mpegiprxIgmpFilterMode", m_Vars.Instance())));
  SendIgmpReport();
  ResetRtpCounters();
  Publish("mpegiprxLastCounterReset", ReadText("datetimeNow", Talon::COid(0)));
}

void MpegIpReceive::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  const std::string instance = op.Inst().OidStr();
  m_Log.debug("MpegIpReceive::%s() label: %s inst: %s", "HandleOps", op.Label().c_str(), instance.c_str());
  HandleVars(op.Label(), Talon::COid::Str2Oid(instance), op.Value());
}

// Stores one written setting or runs one command; an unknown label is ignored. Setters leave the
// socket input alone, so several settings written before DoApplySettings share a single restart.
void MpegIpReceive::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  const std::string instanceText = instance.OidStr();
  m_Log.debug("MpegIpReceive::%s() label: %s inst: %s", "HandleVars", label.c_str(), instanceText.c_str());
  const int number = value.ToInt32(0);
  if (label == "inputsrcState") {
    SetInputSrcState(static_cast<Enable_e>(number));
  } else if (label == "mpegiprxNic") {
    m_Vars.SelectNicByInstance(value.ToString(), ReceiverVars::HooksOf(*this));
  } else if (label == "mpegiprxNetwork") {
    // The value as the setting's own number (CParam's reading).
    m_Vars.SelectNicByNetwork(value.ToInt32(0), ReceiverVars::HooksOf(*this));
  } else if (label == "mpegiprxStreamMode") {
    SetStreamMode(static_cast<IpStreamMode_e>(number));
  } else if (label == "mpegiprxDestinationIp") {
    SetDestinationIp(XP::CIpAddress(value.ToString()));
  } else if (label == "mpegiprxDestinationPort") {
    SetDestinationPort(static_cast<unsigned short>(value.ToUInt32(0) & 0xFFFF));
  } else if (label == "mpegiprxIgmpFilterMode") {
    SetIgmpFilterMode(static_cast<IgmpFilterMode_e>(number));
  } else if (label == "mpegiprxSendIgmpReport") {
    SendIgmpReport();
  } else if (label == "mpegiprxCountReset") {
    ResetCounters();
  }
}

void MpegIpReceive::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  bool selected = false;
  // Other events end here and leave m_ClearBufferRequest as it was.
  if (!m_Vars.IsSelectionEvent(label, newValue, selected)) return;
  if (selected) {
    m_Log.debug("%s Primary or Backup Input Src is MpegIpRx", "HandleEvent");
    // Called before m_Lock is taken, since Initialize publishes to the engine and its handlers may
    // call back in.
    Initialize();
  } else {
    m_Log.debug("%s Primary or Backup Input Src is not MpegIpRx", "HandleEvent");
  }
  // Selected, this receiver asks for a buffer clear when its settings are applied.
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Losing the selection also withdraws a request not yet acted on. DoApplySettings reads the flag
  // without clearing it, so each apply while selected asks again.
  m_ClearBufferRequest = selected;
}

void MpegIpReceive::DoApplySettings(const VarCache&) {
  bool request;
  {
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    request = m_ClearBufferRequest;
  }
  // Written without m_Lock: InputInterface's handlers run on this thread and call back in.
  if (request) m_Vars.RequestClearBuffer();
  // Forced, so a running input is stopped and set up anew even when no setting changed.
  UpdateInput(true);
}

// Compares wanted with applied state and carries out the difference: stop what runs, then
// configure and start again if the state allows it and this source should stream. Without a
// change, a dirty flag or force, the socket input is not touched.
void MpegIpReceive::UpdateInput(bool force) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Log.debug(
      "MpegIpReceive::%s() - m_OldReceiveState:%d - m_ReceiveState:%d - m_OldLinkStatus:%d -  m_LinkStatus:%d - "
      "m_DirtyFlag:%d",
      "UpdateInput", static_cast<int>(m_State.applied), static_cast<int>(m_State.wanted),
      static_cast<int>(m_State.appliedLink), static_cast<int>(m_State.link), m_DirtyFlag ? 1 : 0);
  const bool changed = m_State.Changed() || m_DirtyFlag || force;
  // Stopping does not depend on the checks below. When the receiver was disabled or another source
  // should stream, this stop is the whole effect. m_Running is tested too, so an input that was
  // really started is stopped whatever the recorded state says.
  if (changed && (m_State.WasRunning() || m_Running)) Stop();

  bool failed = false;
  if (changed && m_State.Runnable() && InputSelection::ShouldStream(m_Vars.Engine(), INPUT_MPEGIP)) {
    // An include filter with an empty list admits no sender. This is only warned about; the input
    // is still configured and started, and a source added later can fill the list.
    if (m_Config.destinationIp.IsMulticast() &&
        m_Config.igmpFilterMode == Vireo::IpPayloadReceive::IgmpFilterInclude && m_Config.igmpFilterList.empty())
      m_Log.warn("MpegIpReceive::%s() include filter without sources on %s: nothing is received", "UpdateInput",
                 m_Config.destinationIp.GetIp().c_str());
    // The FEC switch is not part of m_Config, so it has to be handed over separately before the
    // configuration.
    m_Socket->SetFecEnabled(m_FecEnabled);
    bool configured = false;
    // Tries follow each other without a pause and end at the first success; the log counts them 0,
    // 1, 2.
    for (size_t attempt = 0; attempt < CONFIGURE_ATTEMPTS && !configured; ++attempt) {
      configured = m_Socket->ConfigureIp(m_Config);
      if (!configured)
        m_Log.error("MpegIpReceive::%s()%d: Configuration failed.  Attempt %zu", "UpdateInput", __LINE__, attempt);
    }
    // A refused configuration is not started: it stays dirty, so the next UpdateInput
    // (or the status pass) tries again. Its cause shows in the status, not only the log.
    Publish("mpegiprxConfigError", m_Socket->GetConfigureError());
    if (configured)
      Start();
    else
      failed = true;
  }
  // Stays dirty only after a refusal. If the input was not due to run, the flag is cleared
  // although nothing was configured; the settings remain in m_Config, and enabling the source
  // later counts as a change that applies them.
  m_DirtyFlag = failed;
  m_ConfigureFailed = failed;
  // Marked applied even after a refusal, so the retry hangs on m_DirtyFlag alone.
  m_State.MarkApplied();
}

void MpegIpReceive::Start() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Socket->Start();
  // The group is joined only once the socket input has been started.
  if (m_DestinationIp.IsMulticast()) m_Socket->SendIgmpJoin();
  m_Running = true;
}

void MpegIpReceive::Stop() {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // The reverse order of Start: the leave goes out before the socket input is stopped.
  if (m_DestinationIp.IsMulticast()) m_Socket->SendIgmpLeave();
  m_Socket->Stop();
  m_Running = false;
}

void MpegIpReceive::SetReceiveState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Sets no dirty flag: UpdateInput notices a new value through m_State, and setting the same
  // value again causes no restart. SetInputSrcState differs here, as it always marks dirty.
  m_State.wanted = state;
}

void MpegIpReceive::SetInputSrcState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputSrcState = state;
  m_State.wanted = state;
  m_DirtyFlag = true;
}

// More than a getter: it reads the engine's current setting and refreshes m_InputSrcState with it.
// The read happens before the lock is taken, but m_State.wanted is not changed.
Enable_e MpegIpReceive::GetInputSrcState() {
  const Enable_e state = static_cast<Enable_e>(Talon::CParam(ReadText("inputsrcState", m_Vars.Instance())).ToInt32(0));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_InputSrcState = state;
  return state;
}

void MpegIpReceive::SetLinkStatus(LinkStatus_e link) {
  // Published before the lock is taken, so engine handlers do not run while this method holds it.
  Publish("mpegiprxLinkStatus", std::to_string(static_cast<int>(link)));
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_State.link = link;
  m_DirtyFlag = true;
}

void MpegIpReceive::SetNic(const std::string& nic) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // In unicast the adapter's own address is the destination. m_NicIpAddress may still belong to
  // the previous adapter here; UpdateVars calls SetNicIpAddress right afterwards, which puts the
  // new one in.
  if (m_StreamMode == IP_STREAM_MODE_UNICAST) m_Config.destinationIp = m_NicIpAddress;
  m_Config.nic = nic;
  m_DirtyFlag = true;
}

std::string MpegIpReceive::GetNic() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Config.nic;
}

void MpegIpReceive::SetNicIpAddress(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_NicIpAddress = address;
  // In multicast the address is only remembered, because the configured destination is the group;
  // no restart is needed.
  if (m_StreamMode == IP_STREAM_MODE_UNICAST) {
    m_Config.destinationIp = address;
    m_DirtyFlag = true;
  }
}

void MpegIpReceive::SetStreamMode(IpStreamMode_e mode) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_StreamMode = mode;
  m_Config.destinationIp = mode == IP_STREAM_MODE_UNICAST ? m_NicIpAddress : m_DestinationIp;
  m_DirtyFlag = true;
}

void MpegIpReceive::SetDestinationIp(const XP::CIpAddress& address) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_DestinationIp = address;
  // In unicast the group is stored for a later SetStreamMode, without marking the settings dirty.
  if (m_StreamMode == IP_STREAM_MODE_MULTICAST) {
    m_Config.destinationIp = address;
    m_DirtyFlag = true;
  }
}

void MpegIpReceive::SetDestinationPort(unsigned short port) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  m_Config.destinationPort = port;
  m_DirtyFlag = true;
}

void MpegIpReceive::HandleFecState(Enable_e state) {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Takes effect at the next UpdateInput, which passes it to the socket input; every value other
  // than ENABLE_ENABLED turns FEC off.
  m_FecEnabled = state == ENABLE_ENABLED;
  m_DirtyFlag = true;
}

// Returns a copy of the wanted configuration. While IsDirty is true, the socket input may still be
// running with an earlier one.
Vireo::IpPayloadReceive::IpConfig_t MpegIpReceive::GetConfig() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_Config;
}

bool MpegIpReceive::IsDirty() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  return m_DirtyFlag;
}

bool MpegIpReceive::IsRunning() const {
  std::lock_guard<std::recursive_mutex> lock(m_Lock);
  // Tells that Start ran without a later Stop, not that packets are arriving.
  return m_Running;
}
