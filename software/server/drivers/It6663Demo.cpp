// It6663Demo: see It6663Demo.h.
#include "It6663Demo.h"

#include "talon/CServerDataEngine.h"
#include "talon/COpS.h"

// Connects the data engine's IT6663 settings and status texts to the splitter wrapper.
// Construction creates the status group, reads both settings, starts the chip with them and only
// then schedules the poll, so no poll can meet an uninitialised chip. Later writes travel from
// ExecuteOp through HandleOps to HandleVars, which stores them in the wrapper. The next poll
// applies them and publishes the resulting status.
It6663Demo::It6663Demo(Talon::CServerDataEngine& engine, XP::CSchedule& schedule)
    : Talon::ITalonHandler(),
      Talon::IManagedEventSink("<CNotSet>"),
      m_engine(engine),
      m_oid(0),
      m_schedule(schedule),
      m_it6663(),
      m_logger(log4cpp::Category::getInstance("kestrel52.It6663Demo")) {
  SetupDG();
  const int32_t enable = ReadSetting("it6663HdmiOutputEnable");
  const int32_t edid = ReadSetting("it6663EdidMode");
  // Only the low byte is passed on: a setting of 257 arrives as 1, and 256 as 0.
  m_it6663.Init(static_cast<unsigned char>(enable & 0xFF), static_cast<unsigned char>(edid & 0xFF));
  m_statusEvent = m_schedule.AddEvent(XP::INTERNAL::GetFunctorFactory(&It6663Demo::It6663DemoStatusMonitor)
                                          .Bind<&It6663Demo::It6663DemoStatusMonitor>(this),
                                      STATUS_PERIOD_MS, true);
}

It6663Demo::~It6663Demo() {
  m_statusEvent.CancelAndWait();
  m_engine.UnsubscribeAllAndWait(this);
}

void It6663Demo::SetupDG() {
  m_logger.debug("%s", "SetupDG");
  Talon::CParam initial(Talon::PARAM_OBJECT);
  // Placeholder texts that stand until the first poll overwrites all seven.
  initial["it6663Rx_5V"] = "ON";
  initial["it6663Rx_HPD"] = "Low";
  initial["it6663Rx_Video"] = "NULL";
  initial["it6663Tx1_HPD"] = "Low";
  initial["it6663Tx2_HPD"] = "Low";
  initial["it6663Tx1_SplitterMode"] = "NULL";
  initial["it6663Tx2_SplitterMode"] = "NULL";
  m_engine.CreateGroup("IT6663", m_oid, this, initial, Talon::CParam(), Talon::CParam());
}

int32_t It6663Demo::ReadSetting(const char* label) const {
  Talon::CRet ret = m_engine.GetVar(Talon::DB_AUTH_USER, label, m_oid, true);
  // A setting that cannot be read counts as 0, so construction goes on with hot-plug control 0 or
  // EDID mode 0.
  return ret.Success() ? ret.Val().ToInt32(0) : 0;
}

void It6663Demo::ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) {
  HandleOps(op, txn, engine);
}

void It6663Demo::HandleOps(Talon::COpS& op, Talon::CTxnS&, Talon::CServerDataEngine&) {
  HandleVars(op.Label(), Talon::COid(op.Inst().OidStr()), op.Value());
}

void It6663Demo::HandleVars(const std::string& label, const Talon::COid&, const Talon::CParam& value) {
  // The instance is ignored, because one object serves one splitter; the label alone picks the
  // setter.
  const uint32_t written = value.ToUInt32(0);
  const unsigned char low = static_cast<unsigned char>(written & 0xFF);
  m_logger.debug("%s() lable: %s value:%d", "HandleVars", label.c_str(), written);
  if (label == "it6663HdmiOutputEnable")
    m_it6663.SetRxHpd(low);
  else if (label == "it6663EdidMode")
    m_it6663.ChangeEdidMode(low);
  else
    m_logger.error("%s() No handler registered for %s", "HandleVars", label.c_str());
}

void It6663Demo::HandleEvent(const std::string& label, const Talon::COid& instance, const std::string& oldValue,
                             const std::string& newValue, const Talon::CParam&) {
  // Events are only logged; settings take effect through ExecuteOp.
  m_logger.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.OidStr().c_str(),
                 oldValue.c_str(), newValue.c_str());
}

std::string It6663Demo::VideoText(const It6663Status_t& s) {
  return std::to_string(s.rxWidth) + "x" + std::to_string(s.rxHeight) + " " + (s.rxInterlaced ? "i" : "P") +
         std::to_string(s.rxRate);
}

void It6663Demo::Publish(const char* label, const std::string& value) {
  m_engine.UpdateVar(label, m_oid, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}

void It6663Demo::It6663DemoStatusMonitor() {
  // CheckChange sends pending requests before it reads the status. All seven texts are published
  // each time, changed or not, and a splitter mode above 3 is published as an empty text.
  const It6663Status_t s = m_it6663.CheckChange();
  Publish("it6663Rx_5V", s.rx5v ? "ON" : "OFF");
  Publish("it6663Rx_HPD", s.rxHpd ? "High" : "Low");
  Publish("it6663Rx_Video", VideoText(s));
  Publish("it6663Tx1_HPD", s.tx1Hpd ? "High" : "Low");
  Publish("it6663Tx2_HPD", s.tx2Hpd ? "High" : "Low");
  Publish("it6663Tx1_SplitterMode", It6663ControlHal::SplitterModeName(s.tx1Mode));
  Publish("it6663Tx2_SplitterMode", It6663ControlHal::SplitterModeName(s.tx2Mode));
}
