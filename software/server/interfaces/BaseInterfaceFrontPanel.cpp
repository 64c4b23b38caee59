// BaseInterface, front-panel side: the three LEDs follow unitStatus, unitUidLed and
// inputActiveInputSync; the panel pushes its temperature and fan speeds, which are
// published through the data-engine worker (the push callbacks run on the panel link's
// read thread, which must not touch the engine).
#include <log4cpp/Category.hh>
#include <vector>

#include "BaseInterface.h"
#include "Bind.h"
#include "CDelegate.h"
#include "VmxSystemConfig.h"
#include "talon/CServerDataEngine.h"
#include "talon/DbWorker.h"

// Reads as the internal user and converts with 0 as the fallback. The three LED initialisers each
// compare the result with 1, so a fallback of 0 lights the error LED and leaves the other two
// dark.
int32_t BaseInterface::ReadInt(const std::string& fullName) const {
  return m_engine.GetVarByName(Talon::DB_AUTH_USER, fullName).Val().ToInt32(0);
}

void BaseInterface::InitializeErrorLedLight() {
  // The test is "not 1" rather than "is 2": a status of 2 lights the LED, and so does 0, the state
  // before any alarm change has been published.
  m_FrontPanel.SetLed(FP::FpControl::LED_ERROR, ReadInt("unitStatus.0") != 1);
}

void BaseInterface::InitializeUidLedLight() {
  // Only 1 lights it at start-up; as a change, anything but 2 does (see HandleEvent).
  m_FrontPanel.SetLed(FP::FpControl::LED_UID, ReadInt("unitUidLed.0") == 1);
}

void BaseInterface::InitializeInputLedLight() {
  // Lit by exactly 1; 0, including the fallback for an unreadable value, and any other number turn
  // it off.
  m_FrontPanel.SetLed(FP::FpControl::LED_INPUT, ReadInt("inputActiveInputSync.0") == 1);
}

// Translates the configured fans into the panel's own numbering, publishes the temperature limits,
// then asks the panel for pushes. The delegates are bound to this object by bare pointer.
void BaseInterface::SubscribeToFrontPanel() {
  std::vector<FP::FpControl::Fan_e> fans;
  for (VmxSystemConfig::Fan_e fan : m_Config.GetFans()) {
    const int number = static_cast<int>(fan);
    // The configuration counts these fans from 1, the panel from 0: configured fan 3 becomes panel
    // fan 2, and UpdateFanSpeed adds the 1 back to reach FpInst(3). Fans 0 and 4 are logged and
    // left out; other numbers are left out without a log line.
    if (number >= 1 && number <= 3)
      fans.push_back(static_cast<FP::FpControl::Fan_e>(number - 1));
    else if (number == 0 || number == 4)
      m_logger.error("%s() Invalid fan", "Initialize");
  }
  // Both limits go out before the subscription, so they are published before the first pushed
  // reading can be.
  Publish("tempMaxLimit", FpInst(1), kTempMaxLimit);
  Publish("tempMaxLimit", CspInst(), kTempMaxLimit);

  FP::FpControl::TemperatureDelegate_t onTemperature;
  onTemperature += XP::INTERNAL::GetFunctorFactory(&BaseInterface::AddUpdateTemperatureWork)
                       .Bind<&BaseInterface::AddUpdateTemperatureWork>(this);
  FP::FpControl::FanDelegate_t onFanSpeed;
  onFanSpeed += XP::INTERNAL::GetFunctorFactory(&BaseInterface::AddUpdateFanSpeedWork)
                    .Bind<&BaseInterface::AddUpdateFanSpeedWork>(this);
  m_FrontPanel.SubscribeToStatusUpdates(kPushIntervalSec, true, fans, onTemperature, onFanSpeed);
}

// Each push becomes a work item of its own; pushes are not merged here, even when the value has
// not changed.
void BaseInterface::AddUpdateTemperatureWork(short temperature) {
  m_Worker.AddWork(XP::Bind(
      XP::INTERNAL::GetFunctorFactory(&BaseInterface::UpdateTemperature).Bind<&BaseInterface::UpdateTemperature>(this),
      temperature));
}

// The number is published as the panel sent it, unscaled and with its sign: 42 becomes "42".
void BaseInterface::UpdateTemperature(short temperature) {
  Publish("tempReading", FpInst(1), std::to_string(temperature));
}

// The fan number is passed on unchecked and still in the panel's counting from 0; UpdateFanSpeed
// checks it on the worker's thread.
void BaseInterface::AddUpdateFanSpeedWork(FP::FpControl::Fan_e fan, unsigned short speed) {
  m_Worker.AddWork(XP::Bind(
      XP::INTERNAL::GetFunctorFactory(&BaseInterface::UpdateFanSpeed).Bind<&BaseInterface::UpdateFanSpeed>(this), fan,
      speed));
}

void BaseInterface::UpdateFanSpeed(FP::FpControl::Fan_e fan, unsigned short speed) {
  const int number = static_cast<int>(fan);
  // Accepts the same 0 to 2 that SubscribeToFrontPanel can ask for. A push for fan 3 is logged and
  // dropped, so it cannot publish to an instance beyond FpInst(3).
  if (number < 0 || number > 2) {
    m_logger.error("%s() Invalid Fan %i: speed: %u", "UpdateFanSpeed", number, static_cast<unsigned>(speed));
    return;
  }
  Publish("fanSpeed", FpInst(number + 1), std::to_string(speed));
}
