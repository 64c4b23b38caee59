// The input selection: data-engine objects, settings, the switch of the receivers, the
// buffer-clear handshake and the propagation of adapter changes.
#include "InputInterface.h"

#include "HisiAvInterface.h"
#include "ReceiverKit.h"
#include "TxnExecuter.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

namespace {

// The member is a template argument because Bind takes it at compile time. The functor works on a
// plain pointer to owner, so an event made from it has to be cancelled before the owner goes; the
// destructor does that with CancelAndWait.
template <void (InputInterface::*M)()>
XP::CFunctor<void()> BindJob(InputInterface* owner) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(owner);
}

// The receiver's own count handler: a count goes straight back to the receiver it came from.
InputReceiver::CountFunctor_t CountBackTo(InputReceiver* receiver) {
  // Built anew for subscribing and for unsubscribing, so both calls must name the same method and
  // receiver to mean the same subscription.
  return XP::INTERNAL::GetFunctorFactory(&InputReceiver::UpdateTpPer).Bind<&InputReceiver::UpdateTpPer>(receiver);
}

template <void (InputReceiver::*M)()>
XP::CFunctor<void()> BindReceiverJob(InputReceiver* receiver) {
  return XP::INTERNAL::GetFunctorFactory(M).template Bind<M>(receiver);
}

int FirstComponent(const std::string& text) {
  // An unset source reads as 0, which is no input id. Otherwise the id is the first component of
  // the OID text: ".2" gives 2.
  if (text.empty() || text == "<CNotSet>") return 0;
  return static_cast<int>(Talon::COid(text).GetDigitL(0));
}

}  // namespace

// --- construction ------------------------------------------------------------------------

InputInterface::InputInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& memory,
                               TxnExecuter& txnExecuter, const Receivers_t& receivers,
                               XP::CSharedPtr<HisiAvInterface> av, Vireo::TsRtTimestamper& timestamper,
                               std::unique_ptr<MpegIpReceive> mpegIp, bool ipRxInFpga)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Receivers(receivers),
      m_Av(av),
      m_Engine(engine),
      m_Log(log4cpp::Category::getInstance("kestrel.inputinterface")),
      m_Instance(0),
      m_Fpga(memory),
      m_Schedule(schedule),
      m_Timestamper(timestamper),
      m_IpRxInternal(engine, memory, schedule) {
  // One of the two MPEG-over-IP receivers is built, never both, and Receiver() chooses between
  // them by whether m_IpRxContract is set. The contract works on *m_IpRx, so m_IpRx has to be made
  // first.
  if (ipRxInFpga) {
    m_IpRx.reset(new IpRxInterface(engine, memory, schedule, [this] { m_IpRxInternal.RestorePort(); }));
    m_IpRxContract.reset(new IpRxContract(*m_IpRx, [this] {
      return static_cast<uint64_t>(m_Fpga.GetInputTsBitrate(INPUT_MPEGIP, GetIpInputSelectPort()));
    }));
    txnExecuter.AddOpExecuter(*m_IpRx);
  } else {
    // A receiver passed in is taken over; without one the software receiver is built here.
    m_MpegIp = mpegIp ? std::move(mpegIp) : std::unique_ptr<MpegIpReceive>(new MpegIpReceive(engine, schedule));
    txnExecuter.AddOpExecuter(*m_MpegIp);
  }
  txnExecuter.AddOpExecuter(*this);
  // A receiver that applies its settings at the end of a transaction (ZLTP) is registered too.
  for (const ReceiverPtr_t& receiver : {receivers.srt, receivers.hls, receivers.zixi, receivers.rtmp, receivers.zltp})
    if (OpExecuterBase* executer = dynamic_cast<OpExecuterBase*>(receiver.get())) txnExecuter.AddOpExecuter(*executer);
  SetupDG();
  m_Engine.RegOpDependencyValidator(m_Validator);
  // The FPGA never switches by itself: every switch is a pulse of ours.
  m_Fpga.SetFailoverTriggerFailoverCondition(FAILOVER_MANUAL);
  m_Fpga.SetFailoverTriggerRestoreCondition(RESTORE_MANUAL);
  m_Engine.SubscribeVar("networkconnectorLinkStatus", this, ".%");
  m_Engine.SubscribeVar("networkadapterIpAddress", this, ".%");
  // Rises that may arm a check (only acted on while the side's conditions are registered).
  m_Engine.SubscribeVar("inputNotPresentCond", this, m_Instance.OidStr());
  // The source rows are watched by pattern, since the primary can change at run time; HandleEvent
  // drops the events of rows other than the current primary.
  m_Engine.SubscribeVar("inputsrcSync", this, ".%");
}

InputInterface::~InputInterface() {
  // Set before anything is cancelled: from here HandleEvent and PublishSide return at once and
  // UpdateInput arms no new clear time-out, so the waits below are not undone by fresh work.
  m_Stopping.store(true);
  m_StatusEvent.CancelAndWait();
  XP::CSchedule::CEvent delay, rearm, timeout;
  {
    // The handles are copied under the lock and waited for outside it. A job still running may
    // need m_EventLock itself, for example through the change event its write causes, and waiting
    // with the lock held would then never end.
    std::lock_guard<std::mutex> lock(m_EventLock);
    delay = m_DelayEvent;
    rearm = m_RearmEvent;
    timeout = m_ClearTimeout;
  }
  delay.CancelAndWait();
  rearm.CancelAndWait();
  timeout.CancelAndWait();
  {
    std::lock_guard<std::recursive_mutex> lock(m_SwitchLock);
    for (ReceiverEvents_t& events : m_ReceiverEvents) {
      events.status.CancelAndWait();
      events.tpPerVar.CancelAndWait();
    }
  }
  // Comes before the receivers are unsubscribed: a change event still in progress could otherwise
  // run UpdateInput and subscribe one of them again.
  m_Engine.UnsubscribeAllAndWait(this);
  // Nothing of ours may be fed once we go.
  for (InputId_e id : {INPUT_MPEGIP, INPUT_SRT, INPUT_HLS, INPUT_ZIXI, INPUT_RTMP, INPUT_ZLTP}) {
    InputReceiver* r = Receiver(id);
    if (!r) continue;
    r->Unsubscribe(PacketFunctor());
    r->UnsubscribeTpPer(CountBackTo(r));
  }
}

void InputInterface::SetupDG() {
  m_Log.debug("%s", "SetupDG");
  SetupInputNone();
  // With false the two process-failure rows are left out of the trigger choices.
  SetupSwitchoverTriggerDG(false);
  m_Engine.CreateList("Input", m_Instance, this, nullptr, Talon::CParam(), Talon::CParam());
  m_Engine.InsertRow("Input", m_Instance, m_Instance, Talon::CParam(), Talon::CParam(), Talon::CParam());
  // Row .2 is the MPEG-over-IP source; a new adapter there forces a full pass of UpdateInput.
  m_Engine.SubscribeVar("mpegiprxNic", this, ".2");
  for (const char* label : {"inputInputActive", "inputClearBufferState", "outputTransmitSrc"})
    m_Engine.SubscribeVar(label, this, m_Instance.OidStr());
}

void InputInterface::SetupInputNone() {
  // The None source has no receiver behind it (Receiver() gives null for its id), so its row
  // leaves out state, bitrate and sync. It exists so that "no input" can be chosen like a source.
  m_Log.debug("%s", "SetupInputNone");
  Talon::CParam values(Talon::PARAM_OBJECT);
  values["inputsrcLabel"] = "None";
  values["inputsrcId"] = static_cast<int>(INPUT_NONE);
  Talon::CParam options(Talon::PARAM_OBJECT);
  Talon::CParam& exclude = options["exclude"];
  exclude = Talon::CParam(Talon::PARAM_LIST);
  for (const char* label : {"inputsrcState", "inputsrcBitrate", "inputsrcSync"}) exclude.AddParam(Talon::CParam(label));
  m_Engine.CreateGroup("InputSrc", Talon::COid(static_cast<int>(INPUT_NONE)), this, values, Talon::CParam(), options);
}

// The number in each pair becomes the instance of its row. With processFailure false there are two
// failover and three restore rows; true adds failover row 3 and restore row 4.
void InputInterface::SetupSwitchoverTriggerDG(bool processFailure) {
  const std::vector<std::pair<int, const char*>> failover = {{1, "Manual Only"}, {2, "Sync Loss"}};
  const std::vector<std::pair<int, const char*>> restore = {
      {1, "Manual Only"}, {2, "Primary Input Restored"}, {3, "Primary Input Sync Loss"}};
  auto create = [&](const char* group, const char* label, int instance, const char* text) {
    Talon::CParam values(Talon::PARAM_OBJECT);
    values[label] = text;
    m_Engine.CreateGroup(group, Talon::COid(instance), this, values, Talon::CParam(), Talon::CParam());
  };
  for (const auto& f : failover) create("FailoverTrigger", "failovertriggerLabel", f.first, f.second);
  if (processFailure) create("FailoverTrigger", "failovertriggerLabel", 3, "Processe Failure");
  for (const auto& r : restore) create("RestoreTrigger", "restoretriggerLabel", r.first, r.second);
  if (processFailure) create("RestoreTrigger", "restoretriggerLabel", 4, "Processe Failure");
}

void InputInterface::Initialize() {
  m_Log.debug("%s", "Initialize");
  // Of the five receivers passed in, those chosen as primary or backup are initialised here, and
  // an absent one is skipped. The MPEG-over-IP receiver is initialised whatever the selection,
  // after the port of the internal stream has been set up.
  const InputId_e primary = GetPrimarySrcInputId(), backup = GetBackupSrcInputId();
  for (InputId_e id : {INPUT_SRT, INPUT_HLS, INPUT_ZIXI, INPUT_RTMP, INPUT_ZLTP}) {
    InputReceiver* r = Receiver(id);
    if (r && (primary == id || backup == id)) r->Initialize();
  }
  m_IpRxInternal.Initialize();
  Receiver(INPUT_MPEGIP)->Initialize();
  m_StatusEvent = m_Schedule.AddEvent(BindJob<&InputInterface::UpdateStatus>(this), STATUS_PERIOD_MS, true);
  // Loads the stored sources into the caches that UpdateInput works from, so it has to run first.
  // The forced pass then brings all receivers into a known state, even if the selection looks
  // unchanged.
  UpdateVars();
  UpdateInput(true);
  PublishSide();
  RegisterConditions();
}

// --- settings ----------------------------------------------------------------------------

void InputInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

// Settings are cached and flagged here, and the receivers are switched later, when DoApplySettings
// runs at the end of the transaction. A manual switchover is the exception and acts at once.
// inputPrimarySrc and inputType hold the same choice in two forms and are kept in step: writing
// ".2" to the first publishes "2" in the second, and writing "2" to the second publishes ".2" in
// the first.
void InputInterface::HandleVars(const std::string& label, const Talon::COid& instance, const Talon::CParam& value) {
  const std::string text = value.ToString();
  m_Log.debug("%s(): %s%s = %s", "HandleVars", label.c_str(), instance.OidStr().c_str(), text.c_str());
  if (label == "inputPrimarySrc") {
    m_InputType.store(FirstComponent(text));
    m_Log.error("cache primaryinput to %d", m_InputType.load());
    Publish("inputType", m_Instance, std::to_string(m_InputType.load()));
    m_SettingsChanged.store(true);
  } else if (label == "inputBackupSrc") {
    m_BackupId.store(FirstComponent(text));
    m_Log.error("cache backupInput to %d", m_BackupId.load());
    m_SettingsChanged.store(true);
  } else if (label == "inputType") {
    int id = INPUT_NONE;
    // An empty value selects no input.
    if (!text.empty()) id = value.ToInt32(0);
    m_InputType.store(id);
    Publish("inputPrimarySrc", m_Instance, "." + std::to_string(id));
    m_SettingsChanged.store(true);
  } else if (label == "inputManualSwitchover") {
    // A manual switch: the pending check goes, and the switch is made at once.
    {
      // The lock is released again before ToggleFailover, because m_EventLock is not recursive and
      // also guards the re-arm handle.
      std::lock_guard<std::mutex> lock(m_EventLock);
      m_DelayEvent.Cancel();
    }
    // The write is a one-off command that is carried out here, so it must not stay in the cache as
    // a setting.
    RemoveFromCache(label, instance.OidStr());
    {
      std::lock_guard<std::recursive_mutex> lock(m_FailoverLock);
      ToggleFailover();
    }
    // Outside m_FailoverLock, since the write comes back into HandleEvent on this same thread.
    PublishSide();
    m_SettingsChanged.store(true);
  } else if (label == "inputFailoverTrigger" || label == "inputSrcRestoreTrigger" ||
             label == "inputSwitchoverInterval") {
    // Just the flag is set; the triggers are asked for through their getters when a condition
    // rises.
    m_SettingsChanged.store(true);
  }
}

// Starts the buffer-clear handshake. Writing 1 reaches HandleEvent, whose forced UpdateInput
// switches the receivers off, clears the buffer and arms the time-out. A later write of another
// value, by the A/V subsystem or by ClearTimedOut, runs UpdateInput again and enables the selected
// receiver.
void InputInterface::DoApplySettings(const VarCache&) {
  m_Log.debug("%s", "DoApplySettings");
  Talon::CDataEngine::AttachThread();
  Publish("inputClearBufferState", m_Instance, "1");
  Talon::CDataEngine::DetachThread();
  // If the write above already ran the forced pass, the changed flag is clear and this call
  // returns at its first test; otherwise it applies the pending settings.
  UpdateInput(false);
}

void InputInterface::UpdateVars() {
  m_Log.debug("%s", "UpdateVars");
  m_InputType.store(GetPrimarySrcInputId());
  Publish("inputType", m_Instance, std::to_string(m_InputType.load()));
  m_BackupId.store(GetBackupSrcInputId());
  // Without a Zixi receiver a stored choice of it is replaced by None, in the cache and in the
  // engine. Other absent receivers get no such treatment: they stay selected but are not enabled,
  // as GetInputState gives 0 for them.
  if (!m_Receivers.zixi) {
    Talon::CDataEngine::AttachThread();
    if (m_InputType.load() == INPUT_ZIXI) {
      m_InputType.store(INPUT_NONE);
      Publish("inputPrimarySrc", m_Instance, ".11");
    }
    if (m_BackupId.load() == INPUT_ZIXI) {
      m_BackupId.store(INPUT_NONE);
      Publish("inputBackupSrc", m_Instance, ".11");
    }
    Talon::CDataEngine::DetachThread();
  }
  m_SettingsChanged.store(true);
}

// --- the switch --------------------------------------------------------------------------

void InputInterface::UpdateInput(bool force) {
  bool clearRequested = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_SwitchLock);
    m_Log.debug("%s force is %d", "UpdateInput", force ? 1 : 0);
    if (!m_SettingsChanged.load() && !force) return;
    // A change that leaves the primary alone, such as a new trigger, ends here: with 2 applied and
    // 2 selected the flag is dropped and the stream runs on.
    if (m_AppliedInputId.load() == m_InputType.load() && !force) {
      m_SettingsChanged.store(false);
      return;
    }
    const InputId_e type = static_cast<InputId_e>(m_InputType.load());
    m_AppliedInputId.store(type);
    // All six are switched off, not just the one applied last, so two receivers can't feed the
    // timestamper at once whatever state they were in.
    for (InputId_e id : {INPUT_MPEGIP, INPUT_SRT, INPUT_HLS, INPUT_ZIXI, INPUT_RTMP, INPUT_ZLTP})
      ApplyStateAndType(ENABLE_DISABLED, id);
    m_StatusSinceSwitch.store(false);
    const unsigned clear = static_cast<unsigned>(
        Talon::CParam(ReadText("inputClearBufferState", m_Instance)).ToUInt32(0));
    if (clear != ENABLE_ENABLED) {
      // The receiver's own state decides as well: if it is not enabled, the selected input stays
      // off. With None selected GetInputState gives 0, so nothing is enabled.
      if (GetInputState(type) == ENABLE_ENABLED) ApplyStateAndType(ENABLE_ENABLED, type);
    } else {
      // Done while the receivers are off and unsubscribed, so none of them feeds the timestamper
      // during the clear.
      m_Fpga.ClearFpgaRxStreamBuffer();
      if (m_Av.GetRawPtr()) m_Av->ClearDecodeStatus();
      clearRequested = true;
    }
    m_SettingsChanged.store(false);
  }
  if (clearRequested && !m_Stopping.load()) {
    // Without the A/V subsystem's answer no receiver would ever be enabled again.
    std::lock_guard<std::mutex> lock(m_EventLock);
    // Done after m_SwitchLock is released, so the two locks are not nested. A second clear
    // replaces the running timer and gets the full 3000 ms. Should the answer come before the
    // timer is armed, ClearTimedOut finds another state and returns.
    m_ClearTimeout.Cancel();
    m_ClearTimeout = m_Schedule.AddEvent(BindJob<&InputInterface::ClearTimedOut>(this), CLEAR_TIMEOUT_MS, false);
  }
}

void InputInterface::ClearTimedOut() {
  // The state is read again because the answer may have arrived while this job was starting.
  if (Talon::CParam(ReadText("inputClearBufferState", m_Instance)).ToUInt32(0) != ENABLE_ENABLED) return;
  m_Log.warn("%s: the A/V subsystem did not confirm the buffer clear within %u ms; the input is enabled again",
             "ClearTimedOut", CLEAR_TIMEOUT_MS);
  // Stands in for the missing answer: the write reaches HandleEvent, which forces UpdateInput, and
  // that now enables the selected receiver.
  Publish("inputClearBufferState", m_Instance, "2");
}

Vireo::TsInput::PacketFunctor_t InputInterface::PacketFunctor() {
  // Bound to the server's timestamper and not to this object, so packets go from the receiver
  // straight to it without passing through here.
  return XP::INTERNAL::GetFunctorFactory(&Vireo::TsRtTimestamper::PutPacket)
      .Bind<&Vireo::TsRtTimestamper::PutPacket>(&m_Timestamper);
}

void InputInterface::ApplyStateAndType(Enable_e state, InputId_e id) {
  // UpdateInput calls this with the lock already held, which is why m_SwitchLock is recursive.
  std::lock_guard<std::recursive_mutex> lock(m_SwitchLock);
  InputReceiver* r = Receiver(id);
  // Has to come before the array access below: an id that has no receiver does not get as far as
  // being used as an index.
  if (!r) return;
  const bool enable = state == ENABLE_ENABLED;
  ReceiverEvents_t& events = m_ReceiverEvents[id];
  r->SetReceiveState(enable ? ENABLE_ENABLED : ENABLE_DISABLED);
  // The receiver takes on its new state before packets are subscribed, so subscription starts with
  // the settings in force.
  r->UpdateInput(true);
  if (enable) {
    if (r->CountsTpPer()) r->SubscribeTpPer(CountBackTo(r));
    r->Subscribe(PacketFunctor());
    if (r->HasStatistics()) {
      // An input enabled twice in a row would otherwise leave its earlier repeating event running
      // beside the new one.
      events.status.Cancel();
      events.status =
          m_Schedule.AddEvent(BindReceiverJob<&InputReceiver::UpdateInputStatus>(r), STATISTICS_PERIOD_MS, true);
    }
    if (r->PublishesTpPerVar()) {
      events.tpPerVar.Cancel();
      events.tpPerVar = m_Schedule.AddEvent(BindReceiverJob<&InputReceiver::UpdateTpPerVar>(r), TPPER_PERIOD_MS, true);
    }
  } else {
    // Cancel does not wait, so a statistics pass already under way may still finish after the
    // receiver is off.
    events.tpPerVar.Cancel();
    events.status.Cancel();
    r->Unsubscribe(PacketFunctor());
    if (r->CountsTpPer()) r->UnsubscribeTpPer(CountBackTo(r));
  }
}

// Gives 0 in two cases: silently for a known input whose receiver is absent, and with an error in
// the log for any other id, None included. UpdateInput treats 0 as not enabled.
Enable_e InputInterface::GetInputState(InputId_e id) {
  InputReceiver* r = Receiver(id);
  if (id == INPUT_MPEGIP || id == INPUT_SRT || id == INPUT_HLS || id == INPUT_ZIXI || id == INPUT_RTMP ||
      id == INPUT_ZLTP)
    return r ? r->GetReceiveState() : static_cast<Enable_e>(0);
  m_Log.error("%s inputId:%d error", "GetInputState", static_cast<int>(id));
  return static_cast<Enable_e>(0);
}

// The pointer is borrowed; this object keeps the receiver alive. It is null for an absent
// receiver, for None and for unknown ids, so callers that loop over ids test it. INPUT_MPEGIP
// needs no test, as the constructor builds one of the two.
InputReceiver* InputInterface::Receiver(InputId_e id) const {
  switch (id) {
    case INPUT_MPEGIP:
      return m_IpRxContract ? static_cast<InputReceiver*>(m_IpRxContract.get()) : m_MpegIp.get();
    case INPUT_SRT:
      return m_Receivers.srt.get();
    case INPUT_HLS:
      return m_Receivers.hls.get();
    case INPUT_ZIXI:
      return m_Receivers.zixi.get();
    case INPUT_RTMP:
      return m_Receivers.rtmp.get();
    case INPUT_ZLTP:
      return m_Receivers.zltp.get();
    default:
      return nullptr;
  }
}

// --- change events -----------------------------------------------------------------------

void InputInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_Log.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
              oldValue.c_str(), newValue.c_str());
  // Events may still arrive until the destructor has unsubscribed; acting on them would switch
  // receivers on again during teardown.
  if (m_Stopping.load()) return;
  if (label == "mpegiprxNic" || label == "outputTransmitSrc") {
    if (label == "outputTransmitSrc") m_Log.debug("outputTransmitSrc updated to %s", newValue.c_str());
    m_SettingsChanged.store(true);
    UpdateInput(true);
  } else if (label == "inputClearBufferState") {
    // Any value but 1 ends the wait for the A/V subsystem. ClearTimedOut's own write also passes
    // here, from within the timer's job, so this has to be Cancel: CancelAndWait would wait for
    // itself.
    if (newValue != "1") {
      std::lock_guard<std::mutex> lock(m_EventLock);
      m_ClearTimeout.Cancel();
    }
    m_SettingsChanged.store(true);
    // Forced because the primary is normally the same as before the clear, and an unforced pass
    // would leave the receivers off.
    UpdateInput(true);
  } else if (label == "inputInputActive") {
    // The side changed (the FPGA switched): its old conditions no longer apply. Nothing is
    // armed here and no receiver is switched: ToggleFailover's re-arm follows every switch.
    m_Log.debug("inputInputActive updated to %s", newValue.c_str());
    if (FirstComponent(newValue) == INPUT_ACTIVE_PRIMARY)
      UnregisterRestoreConditions();
    else
      UnregisterFailoverConditions();
  } else if (label == "xcodemanagerVideoSourceErrCond" || label == "xcodemanagerVideoProcessErrCond") {
    // The value 2 is the raised condition; other values, such as its clearing, are ignored. With
    // no active input there is nothing to fail over from.
    if (!m_ConditionsRegistered.load() || FirstComponent(newValue) != 2 || GetActiveInputId() == INPUT_NONE) return;
    const InputActive_e side = GetActiveInputType();
    // A trigger counts just for the side it belongs to: the failover trigger while the primary is
    // on air, the restore trigger while the backup is. This arms the delayed check and does not
    // switch yet.
    if ((side == INPUT_ACTIVE_PRIMARY && GetFailoverTrigger() == FAILOVER_PROCESS_FAILURE) ||
        (side == INPUT_ACTIVE_BACKUP && GetRestoreTrigger() == RESTORE_PROCESS_FAILURE))
      StartFailoverDelay();
  } else if (label == "inputNotPresentCond") {
    if (!m_ConditionsRegistered.load() || FirstComponent(newValue) != 2) return;
    const InputActive_e side = GetActiveInputType();
    // On the backup side a sync loss leads to a switch back to the primary, if the restore trigger
    // asks for it.
    if ((side == INPUT_ACTIVE_PRIMARY && GetFailoverTrigger() == FAILOVER_SYNC_LOSS) ||
        (side == INPUT_ACTIVE_BACKUP && GetRestoreTrigger() == RESTORE_PRIMARY_SYNC_LOSS))
      StartFailoverDelay();
  } else if (label == "inputsrcSync") {
    if (!m_ConditionsRegistered.load() || newValue != "1") return;
    // Just the primary's return matters. The row and the stored source are compared as text, so
    // ".2" has to match ".2" exactly; sync on the backup's row is dropped here.
    if (instance.OidStr() != ReadText("inputPrimarySrc", m_Instance)) return;
    if (GetActiveInputType() == INPUT_ACTIVE_BACKUP && GetRestoreTrigger() == RESTORE_PRIMARY_RESTORED)
      StartFailoverDelay();
  } else if (label == "networkconnectorLinkStatus" || label == "networkadapterIpAddress") {
    PropagateAdapter(label, instance, newValue);
  }
}

void InputInterface::PropagateAdapter(const std::string& label, const Talon::COid& instance, const std::string& value) {
  // Both watched variables share their instance with the adapter's name, which is how the change
  // is matched to receivers. An adapter whose name can't be read is compared as "<CNotSet>".
  std::string name = ReadText("networkadapterName", instance);
  if (name.empty()) name = "<CNotSet>";
  m_Log.debug("%s %u nicName(%s) inst(%s)", "HandleEvent", static_cast<unsigned>(__LINE__), name.c_str(),
              instance.OidStr().c_str());
  // Receivers that are switched off are told as well, so one enabled later already knows its
  // adapter's link and address. Several receivers may use the same adapter.
  for (InputId_e id : {INPUT_SRT, INPUT_HLS, INPUT_MPEGIP, INPUT_ZIXI, INPUT_RTMP, INPUT_ZLTP}) {
    InputReceiver* r = Receiver(id);
    if (!r || r->GetNic() != name) continue;
    if (label == "networkconnectorLinkStatus")
      r->SetLinkStatus(static_cast<LinkStatus_e>(Talon::CParam(value).ToInt32(0)));
    else
      r->SetLocalIpAddress(XP::CIpAddress(value));
    r->UpdateInput(true);
  }
}

// --- reads -------------------------------------------------------------------------------

std::string InputInterface::ReadText(const std::string& label, const Talon::COid& instance) const {
  Talon::CRet ret = m_Engine.GetVar(Talon::DB_AUTH_USER, label, instance, true);
  // A failed read and an empty value look the same to callers.
  return ret.Success() ? ret.Val().ToString() : std::string();
}

int InputInterface::ReadNumber(const std::string& label) const {
  // Reads the scalar by name with instance 0 appended; a failed read gives 0.
  Talon::CRet ret = m_Engine.GetVarByName(Talon::DB_AUTH_USER, label + ".0");
  return ret.Success() ? Talon::CParam(ret.Val().ToString()).ToInt32(0) : 0;
}

void InputInterface::Publish(const std::string& label, const Talon::COid& instance, const std::string& value) {
  // The write can come back through HandleEvent before this returns. HandleEvent takes
  // m_EventLock, which is not recursive, so calling this with that lock held would block the
  // thread on itself.
  m_Engine.UpdateVar(label, instance, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

// These four ask the engine through InputSelection instead of using m_InputType and m_BackupId,
// which are caches that HandleVars and UpdateVars refresh.
InputActive_e InputInterface::GetActiveInputType() const { return InputSelection::GetActiveInputType(m_Engine); }
InputId_e InputInterface::GetPrimarySrcInputId() const { return InputSelection::GetPrimarySrcInputId(m_Engine); }
InputId_e InputInterface::GetBackupSrcInputId() const { return InputSelection::GetBackupSrcInputId(m_Engine); }
InputId_e InputInterface::GetActiveInputId() const { return InputSelection::GetActiveInputId(m_Engine); }

InputActive_e InputInterface::GetFpgaSide() {
  const unsigned side = m_Fpga.GetInputSrcStatus();
  // The status is already the register's value plus one, so 1 is the primary and 2 the backup; the
  // log takes the one off again, and a status of 3 is reported as side 2.
  if (side == INPUT_ACTIVE_PRIMARY || side == INPUT_ACTIVE_BACKUP) return static_cast<InputActive_e>(side);
  m_Log.error("%s: the FPGA reports side %u; taken as the primary", "GetFpgaSide", side - 1);
  return INPUT_ACTIVE_PRIMARY;
}

void InputInterface::PublishSide() {
  // Nothing is written once teardown has begun, as the write would raise new change events.
  if (m_Stopping.load()) return;
  Publish("inputInputActive", m_Instance, std::to_string(static_cast<int>(GetFpgaSide())));
}

// --- forwarders --------------------------------------------------------------------------

void InputInterface::UpdateTpPerSrt(unsigned int count) {
  // Counts for an absent receiver are dropped; the same holds for the other forwarders below.
  if (m_Receivers.srt) m_Receivers.srt->UpdateTpPer(count);
}
void InputInterface::UpdateTpPerZixi(unsigned int count) {
  if (m_Receivers.zixi) m_Receivers.zixi->UpdateTpPer(count);
}
void InputInterface::UpdateTpPerZltp(unsigned int count) {
  if (m_Receivers.zltp) m_Receivers.zltp->UpdateTpPer(count);
}
void InputInterface::UpdateSrtInputStatus() {
  if (m_Receivers.srt) m_Receivers.srt->UpdateInputStatus();
}
void InputInterface::UpdateZixiInputStatus() {
  if (m_Receivers.zixi) m_Receivers.zixi->UpdateInputStatus();
}
void InputInterface::UpdateTpPerZixiVar() {
  if (m_Receivers.zixi) m_Receivers.zixi->UpdateTpPerVar();
}
void InputInterface::UpdateZltpInputStatus() {
  if (m_Receivers.zltp) m_Receivers.zltp->UpdateInputStatus();
}
