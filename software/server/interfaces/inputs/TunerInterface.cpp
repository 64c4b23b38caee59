// The 8VSB RF input (see TunerInterface.h).
#include "TunerInterface.h"

#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/InternalUsers.h"

// Turns data-engine writes and selection changes into demodulator settings, and demodulator
// readings into published values. Writes reach HandleVars, which stores them in m_Demod and raises
// m_SettingsChanged; the restart follows when the end of the transaction calls UpdateTuner(false).
// Initialize and a selection event force the restart whatever the flag says. UpdateVsbStatus runs
// from the schedule and shares m_StartLock with UpdateTuner, and m_ErrorsResetPending carries a
// request to restart the error count into it. The constructor creates the data rows before it
// subscribes, and the status step runs only once Initialize has scheduled it.
TunerInterface::TunerInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Vars(engine, INPUT_8VSB, "vsbinput"),
      m_Schedule(schedule),
      m_Demod(mem),
      m_Log(log4cpp::Category::getInstance("vmx7400.tunerinterface")),
      m_Sleep(Pause::Sleep) {
  SetupInputDG();
  m_Vars.SubscribeSelection(this);
}

TunerInterface::~TunerInterface() {
  m_StatusEvent.CancelAndWait();
  m_Vars.Engine().UnsubscribeAllAndWait(this);
}

void TunerInterface::SetupInputDG() {
  m_Log.info("TunerInterface:: %s", "SetupInputDG");
  Talon::CServerDataEngine& engine = m_Vars.Engine();
  Talon::CParam source(Talon::PARAM_OBJECT);
  source["inputsrcLabel"] = "8VSB";
  source["inputsrcId"] = static_cast<int>(INPUT_8VSB);
  source["inputsrcState"] = "1";
  engine.CreateGroup("InputSrc", m_Vars.Instance(), this, source, Talon::CParam(), Talon::CParam());
  Talon::CParam vsb(Talon::PARAM_OBJECT);
  // 2 is the not-locked value, as in PublishNotLocked; 1 means locked.
  vsb["vsbinputRfLock"] = 2;
  vsb["vsbinputRfLevel"] = 0;
  vsb["vsbinputErrorsPackets"] = 0;
  vsb["vsbinputLastCounterReset"] = m_Vars.ReadText("datetimeNow", Talon::COid(0));
  vsb["vsbinputMer"] = 0;
  vsb["vsbinputDemodAgc"] = 0;
  vsb["vsbinputSelectedFrequency"] = 0;
  engine.CreateGroup("VsbInput", m_Vars.Instance(), this, vsb, Talon::CParam(), Talon::CParam());
}

void TunerInterface::Initialize() {
  m_Log.info("%s", "Initialize");
  m_StatusEvent = m_Schedule.AddEvent(
      XP::INTERNAL::GetFunctorFactory(&TunerInterface::TunerStatusMonitor).Bind<&TunerInterface::TunerStatusMonitor>(this),
      STATUS_PERIOD_MS, true);
  UpdateTunerInputMonitor();
  // The stored state and channel must be in m_Demod before the forced start-up below applies them.
  UpdateVars();
  UpdateTuner(true);
}

void TunerInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void TunerInterface::HandleVars(const std::string& label, const Talon::COid&, const Talon::CParam& value) {
  const uint32_t number = value.ToUInt32(0);
  m_Log.info("%s() lable: %s value:%d", "HandleVars", label.c_str(), number);
  if (label == "inputsrcState") {
    // Only stored here. The flag leaves the restart to DoApplySettings, so a transaction that
    // writes both state and channel needs one restart, not two.
    m_Demod.SetVsbInState(static_cast<Enable_e>(number));
    m_SettingsChanged = true;
  } else if (label == "vsbinputRfChannel") {
    // The channel is kept to 16 bits: 65537 would become 1.
    m_Demod.SetVsbInChannel(static_cast<unsigned short>(number & 0xFFFF));
    m_SettingsChanged = true;
  } else if (label == "vsbinputErrorsReset" && number == 1) {
    // The count is not cleared here but by the next status step that finds a lock, so the reset
    // and the adding up happen on one thread.
    m_ErrorsResetPending = true;
    m_Vars.Publish("vsbinputLastCounterReset", m_Vars.ReadText("datetimeNow", Talon::COid(0)));
  } else if (label == "vsbinputLowLevelThreshold" || label == "vsbinputLowMerThreshold") {
    // Accepted; the conditions they would feed are the data model's.
  } else {
    m_Log.error("%s() No handler registered for %s", "HandleVars", label.c_str());
  }
}

void TunerInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                 const std::string& newValue, const Talon::CParam&) {
  m_Log.info("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
             oldValue.c_str(), newValue.c_str());
  bool selected = false;
  if (!m_Vars.IsSelectionEvent(label, newValue, selected)) return;
  if (selected) {
    m_Log.info("%s Input Primary or Backup Src is 8VSB input", "HandleEvent");
    // Forced, because a newly selected source must start even when no setting was written since
    // the last start-up.
    UpdateTuner(true);
  }
  UpdateTunerInputMonitor();
}

// Loads the stored state and channel into m_Demod without raising m_SettingsChanged, so the caller
// has to force the start-up. A failed read, or a missing or unreadable value, ends as 0 for that
// setting.
void TunerInterface::UpdateVars() {
  Talon::CParam values;
  uint32_t state = 0, channel = 0;
  if (m_Vars.GetValues(ReceiverVars::Request({"inputsrcState.3", "vsbinputRfChannel.3"}), values)) {
    const std::string key = m_Vars.Instance().OidStr();
    state = Talon::CParam(values["inputsrcState"][key].ToString("")).ToUInt32(0);
    channel = Talon::CParam(values["vsbinputRfChannel"][key].ToString("")).ToUInt32(0);
  }
  m_Demod.SetVsbInState(static_cast<Enable_e>(state));
  m_Demod.SetVsbInChannel(static_cast<unsigned short>(channel & 0xFFFF));
}

void TunerInterface::UpdateTuner(bool force) {
  m_Log.info("%s force is %d", "UpdateTuner", force ? 1 : 0);
  // Checked before the lock, so a transaction that changed nothing does not wait for a start-up
  // under way.
  if (!force && !m_SettingsChanged) return;
  std::lock_guard<std::mutex> lock(m_StartLock);
  // Taken before the start-up: a write arriving during it marks the settings again.
  m_SettingsChanged = false;
  m_Demod.ApplySettings();
  // The lock is still held during this pause, so no status step reads the chip until it is over.
  m_Sleep(300);
  // Errors counted around the start-up are dropped: the first locked status step begins again from
  // 0.
  m_ErrorsResetPending = true;
}

void TunerInterface::UpdateTunerInputMonitor() {
  const bool monitored = InputSelection::IsPrimaryOrBackup(m_Vars.Engine(), INPUT_8VSB);
  m_Vars.Publish("vsbinputMonitored", monitored ? "1" : "2");
}

// Selected frequency and AGC are left out, so they keep their last published values.
void TunerInterface::PublishNotLocked() {
  m_Vars.Publish("vsbinputRfLock", "2");
  m_Vars.Publish("vsbinputRfLevel", "0");
  m_Vars.Publish("vsbinputMer", "0");
  m_Vars.Publish("vsbinputErrorsPackets", "0");
}

// One status step. While 8VSB is neither primary nor backup it publishes nothing, and the last
// values stay as they are.
void TunerInterface::UpdateVsbStatus() {
  if (!InputSelection::IsPrimaryOrBackup(m_Vars.Engine(), INPUT_8VSB)) return;
  std::unique_lock<std::mutex> starting(m_StartLock, std::try_to_lock);
  if (!starting.owns_lock()) return;  // a start-up runs: the next step reads the chip
  if (!m_Demod.IsConfigured() || !m_Demod.IsVsbInputEnable()) {
    PublishNotLocked();
    return;
  }
  m_Demod.GetTunerStatus();
  m_Demod.GetVsbDemodStatus();
  // The chip reads are done, so a waiting start-up may go on while the values below are published.
  starting.unlock();
  bool locked = false;
  int level = 0, mer = 0;
  unsigned int errors = 0, frequency = 0;
  unsigned short agc = 0;
  m_Demod.GetVsbInputRfLock(locked);
  m_Demod.GetVsbInputRfLevel(level);
  m_Demod.GetVsbInputMer(mer);
  m_Demod.GetvsbInputErrorsPackets(errors);
  m_Demod.GetVsbInputSelectFrequency(frequency);
  m_Demod.GetVsbInputDemodAgc(agc);
  m_Vars.Publish("vsbinputRfLock", locked ? "1" : "2");
  m_Vars.Publish("vsbinputRfLevel", std::to_string(level));
  m_Vars.Publish("vsbinputMer", std::to_string(mer));
  m_Vars.Publish("vsbinputSelectedFrequency", std::to_string(frequency));
  m_Vars.Publish("vsbinputDemodAgc", std::to_string(agc));
  if (!locked) {
    m_Vars.Publish("vsbinputErrorsPackets", "0");
    // Losing the lock ends the count, and the next locked step starts a new one.
    m_ErrorsResetPending = true;
    return;
  }
  // The exchange takes the request and clears it in one operation, so a reset arriving just after
  // it is kept for the next step. The errors read in this step belong to the old count and are
  // dropped.
  if (m_ErrorsResetPending.exchange(false)) {
    errors = 0;
    m_Vars.Publish("vsbinputErrorsPackets", "0");
  }
  // The count grows for as long as the lock holds: 64 bits, so it never wraps.
  const uint64_t total = Talon::CParam(m_Vars.Read("vsbinputErrorsPackets")).ToUInt64(0) + errors;
  m_Vars.Publish("vsbinputErrorsPackets", std::to_string(total));
}
