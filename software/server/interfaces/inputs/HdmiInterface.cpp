// The HDMI input (see HdmiInterface.h).
#include "HdmiInterface.h"

#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"

// Connects the IT6801 receiver to the data engine in two separate paths. A selection change or
// Initialize leads to UpdateHdmi, which resets and initialises the chip; the periodic event leads
// to HdmiStatusMonitor, which measures, reads the results and publishes them. The two share the
// chip and exclude each other through ChipHold. The constructor creates the groups and the audio
// list first, so that the first status step and the first selection event find them.
HdmiInterface::HdmiInterface(Talon::CServerDataEngine& engine, XP::CSchedule& schedule, IMemAdapter& mem,
                             I2cCommunicator& i2c)
    : OpExecuterBase(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_Vars(engine, INPUT_HDMI, "hdmiinput"),
      m_Schedule(schedule),
      m_Mem(mem),
      m_Receiver(i2c, mem),
      m_Log(log4cpp::Category::getInstance("vmx7400.hdmiinterface")) {
  SetupInputDG();
  m_StatusEvent = m_Schedule.AddEvent(
      XP::INTERNAL::GetFunctorFactory(&HdmiInterface::HdmiStatusMonitor).Bind<&HdmiInterface::HdmiStatusMonitor>(this),
      STATUS_PERIOD_MS, true);
  m_Vars.SubscribeSelection(this);
}

HdmiInterface::~HdmiInterface() {
  m_StatusEvent.CancelAndWait();
  m_Vars.Engine().UnsubscribeAllAndWait(this);
}

// Gives the variables that HdmiStatusMonitor later publishes a starting value, so readers see an
// unlocked source rather than nothing until HDMI is selected and a first step has run.
void HdmiInterface::SetupInputDG() {
  m_Log.info("HdmiInterface:: %s", "SetupInputDG");
  Talon::CServerDataEngine& engine = m_Vars.Engine();
  const Talon::COid& instance = m_Vars.Instance();
  Talon::CParam source(Talon::PARAM_OBJECT);
  source["inputsrcLabel"] = "HDMI";
  source["inputsrcId"] = static_cast<int>(INPUT_HDMI);
  source["inputsrcSync"] = static_cast<int>(LOCK_UNLOCKED);
  source["inputsrcState"] = "1";
  engine.CreateGroup("InputSrc", instance, this, source, Talon::CParam(), Talon::CParam());
  Talon::CParam hdmi(Talon::PARAM_OBJECT);
  hdmi["hdmiinputLockStatus"] = 0;
  hdmi["hdmiinputMode"] = 0;
  hdmi["hdmiinputVideoFormat"] = 0;
  hdmi["hdmiinputEncryption"] = static_cast<int>(ENCRYPTION_NONE);
  hdmi["hdmiinputAudioSampleRate"] = 3;
  engine.CreateGroup("HdmiInput", instance, this, hdmi, Talon::CParam(), Talon::CParam());
  engine.CreateList("HdmiInputAudio", instance, this, nullptr, Talon::CParam(), Talon::CParam());
  for (const char* row : {".1.1", ".1.2"}) {
    Talon::CParam audio(Talon::PARAM_OBJECT);
    audio["hdmiinputAudioGroupPairBitrate"] = "0";
    engine.InsertRow("HdmiInputAudio", instance, Talon::COid(row), audio, Talon::CParam(), Talon::CParam());
  }
}

void HdmiInterface::Initialize() {
  m_Log.info("%s", "Initialize");
  m_Log.info("%s: UpdateHdmi()", "Initialize");
  UpdateHdmi(true);
}

void HdmiInterface::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), op.Inst(), op.Value());
}

// Writes are only logged; none of them reaches the receiver.
void HdmiInterface::HandleVars(const std::string& label, const Talon::COid&, const Talon::CParam& value) {
  m_Log.info("%s() lable: %s value:%d", "HandleVars", label.c_str(), value.ToUInt32(0));
}

void HdmiInterface::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                                const std::string& newValue, const Talon::CParam&) {
  m_Log.info("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
             oldValue.c_str(), newValue.c_str());
  bool selected = false;
  // Both tests are needed: a selection event can also say that HDMI is no longer chosen, and that
  // must not restart the chip.
  if (m_Vars.IsSelectionEvent(label, newValue, selected) && selected) {
    m_Log.info("%s Primary or Backup Input Src is HDMI", "HandleEvent");
    UpdateHdmi(true);
  }
}

void HdmiInterface::UpdateHdmi(bool force) {
  m_Log.info("%s force is %d", "UpdateHdmi", force ? 1 : 0);
  if (!force) return;
  // Held across both calls, because a status step between them would measure a chip that has been
  // reset but not yet initialised.
  It6801ControlHal::ChipHold hold;
  m_Receiver.ResetIt6801();
  m_Receiver.InitializeIt6801();
}

void HdmiInterface::HdmiStatusMonitor() {
  // When HDMI is neither primary nor backup, the step leaves without publishing, so the variables
  // keep their last values.
  if (!InputSelection::IsPrimaryOrBackup(m_Vars.Engine(), INPUT_HDMI)) return;
  Lock_e lock;
  HdmiInputMode_e mode;
  VideoFormat_e format;
  Encryption_e encryption;
  AudioSampleRate_e rate;
  {
    // The inner scope ends the hold before anything is published. The results leave it in the
    // locals above, so a restart waits for the chip work only and not for the data engine.
    It6801ControlHal::ChipHold hold;
    // The measurement first (the state machines run inside it): the getters report the
    // timing it takes, and without it a good source would show format 0 and no lock.
    m_Receiver.It6801StateMonitor();
    lock = GetHdmiInputLock();
    mode = GetHdmiInputMode();
    format = GetHdmiInputFormat();
    encryption = GetHdmiInputEncryption();
    rate = GetHdmiInputAudioSampleRate();
    // Uses the format read in this same step, still under the hold, so the output setup and the
    // published format agree.
    m_Receiver.It6801OutputVideoModeConfig(format);
  }
  // One text serves both inputsrcSync and hdmiinputLockStatus, so a step cannot give them
  // different lock states.
  const std::string lockText = std::to_string(static_cast<int>(lock));
  m_Vars.Publish("inputsrcSync", lockText);
  m_Vars.Publish("hdmiinputLockStatus", lockText);
  m_Vars.Publish("hdmiinputMode", std::to_string(static_cast<int>(mode)));
  m_Vars.Publish("hdmiinputVideoFormat", std::to_string(static_cast<int>(format)));
  m_Vars.Publish("hdmiinputEncryption", std::to_string(static_cast<int>(encryption)));
  m_Vars.Publish("hdmiinputAudioSampleRate", std::to_string(static_cast<int>(rate)));
}
