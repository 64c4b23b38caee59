// The ASI input (see AsiInterface.h).
#include "AsiInterface.h"

#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

// Ties the ASI source to the data engine: setting writes and selection changes come in through the
// engine, the receiver is driven through m_Receiver, and a periodic step reports its lock state.
// The constructor declares the data before it adds the periodic event and subscribes, so those
// callbacks find their variables in place. Initialize and a selection change both end in
// UpdateAsi, which sets up the receiver and then puts back the stored inputsrcState.
AsiInterface::AsiInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Vars(engine, INPUT_ASI, "asiinput"),
      m_Schedule(schedule),
      m_Receiver(Gs2971ControlHal::INPUT_MODE_ASI, mem),
      m_Log(log4cpp::Category::getInstance("vmx7400.asiinterface")) {
  SetupInputDG();
  m_StatusEvent = m_Schedule.AddEvent(
      XP::INTERNAL::GetFunctorFactory(&AsiInterface::AsiStatusMonitor).Bind<&AsiInterface::AsiStatusMonitor>(this),
      STATUS_PERIOD_MS, true);
  engine.SubscribeVar("inputPrimarySrc", this, ".%");
  engine.SubscribeVar("inputBackupSrc", this, ".%");
}

AsiInterface::~AsiInterface() {
  m_StatusEvent.CancelAndWait();
  m_Vars.Engine().UnsubscribeAllAndWait(this);
}

void AsiInterface::SetupInputDG() {
  Talon::CParam source(Talon::PARAM_OBJECT);
  source["inputsrcState"] = "1";
  source["inputsrcId"] = static_cast<int>(INPUT_ASI);
  source["inputsrcMonitored"] = 2;
  source["inputsrcLabel"] = "ASI";
  source["inputsrcBitrate"] = 0;
  source["inputsrcSync"] = 1;
  Talon::CServerDataEngine& engine = m_Vars.Engine();
  engine.CreateGroup("InputSrc", m_Vars.Instance(), this, source, Talon::CParam(), Talon::CParam());
  engine.CreateGroup("AsiInput", m_Vars.Instance(), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  m_Vars.Publish("asiinputLockStatus", "2");
}

void AsiInterface::Initialize() {
  m_Log.info("AsiInterface:: %s", "Initialize");
  m_Log.info("%s: UpdateAsi()", "Initialize");
  UpdateAsi(true);
}

void AsiInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

void AsiInterface::HandleVars(const std::string& label, const Talon::COid&, const Talon::CParam& value) {
  const uint32_t number = value.ToUInt32(0);
  m_Log.info("%s() lable: %s value:%d", "HandleVars", label.c_str(), number);
  if (label == "inputsrcState") {
    m_Log.info("inputsrcState:: %s", value.ToString("").c_str());
    // An enable write goes straight to the receiver without a new start, so it has to wait here
    // until a start under way in UpdateAsi has finished.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Receiver.SetAsiInState(static_cast<Enable_e>(number));
  } else {
    m_Log.error("%s() No handler registered for %s", "HandleVars", label.c_str());
  }
}

void AsiInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                               const std::string& newValue, const Talon::CParam&) {
  m_Log.info("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
             oldValue.c_str(), newValue.c_str());
  bool selected = false;
  if (m_Vars.IsSelectionEvent(label, newValue, selected) && selected) {
    m_Log.info("%s Input Primary or Backup Src is ASI input", "HandleEvent");
    UpdateAsi(true);
  }
}

void AsiInterface::UpdateAsi(bool force) {
  m_Log.info("%s force is %d", "UpdateAsi", force ? 1 : 0);
  if (!force) return;
  // m_Lock is a plain std::mutex, not a recursive one. AsiInitalize runs below with it held and
  // must not lock it again, or the thread would block on itself.
  std::lock_guard<std::mutex> lock(m_Lock);
  m_Receiver.SetInputMode(Gs2971ControlHal::INPUT_MODE_ASI);
  m_Receiver.Initialize();
  AsiInitalize();
}

// Takes the enable state from the data engine rather than from a cached copy, so a start applies
// the value last stored there. UpdateAsi calls it with m_Lock held.
void AsiInterface::AsiInitalize() {
  const uint32_t state = Talon::CParam(m_Vars.Read("inputsrcState")).ToUInt32(0);
  m_Log.info("%s asiInState is %d", "AsiInitalize", state);
  m_Receiver.SetAsiInState(static_cast<Enable_e>(state));
}

void AsiInterface::AsiStatusMonitor() {
  // Tests the active input, not primary or backup: while ASI only stands by, nothing is published
  // and the last lock status stays.
  if (GetActiveInputId() != INPUT_ASI) return;
  // Only a reading of exactly 1 counts as locked; any other value is published as LOCK_UNLOCKED.
  const Lock_e lock = m_Receiver.GetAsiLockState() == 1 ? LOCK_LOCKED : LOCK_UNLOCKED;
  m_Vars.Publish("asiinputLockStatus", std::to_string(static_cast<int>(lock)));
}
