// BaseInterface: the control object of the unit as a whole. It declares the "Unit" group,
// enters the unit's fans, front-panel temperature sensor, first board and model into the
// framework's lists, publishes the serial number and hardware version, keeps unitStatus in
// step with the alarm states, and drives the front panel's LEDs and its temperature and
// fan pushes.
//
// Threads: built and initialised on the server's start-up thread; HandleEvent (and so
// SetUnitStatus and the LED changes) on the data engine's delivery threads, one at a time
// by the engine's delivery rule, so m_UnitStatus needs no lock; the push callbacks on the
// panel link's read thread, which only queue work on the DbWorker; that work runs on the
// worker's thread. The worker must have run dry (and the panel reader be stopped) before
// this object is destroyed: queued work holds it without ownership.
#pragma once

#include <cstdint>
#include <string>

#include "Interface.h"
#include "panel/FpControl.h"

class VmxSystemConfig;
namespace Talon {
class DbWorker;
}

class BaseInterface : public Interface {
 public:
  static constexpr const char* kModelsFile = "/usr/share/oem/models.json";
  static constexpr unsigned char kPushIntervalSec = 5;
  static constexpr const char* kTempMaxLimit = "7500";

  // Instances of the front-panel fans 1 to 3 ("Fans"); the first is also the front-panel
  // temperature sensor ("Temps"). The controller's own sensor is CspInst().
  static Talon::COid FpInst(unsigned fan);
  static Talon::COid CspInst();

  BaseInterface(Talon::CServerDataEngine& engine, const VmxSystemConfig& config, FP::FpControl& frontPanel,
                Talon::DbWorker& worker);
  ~BaseInterface() override;

  void Initialize();

  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;
  void SendSettingToSs(CMappedBase* item, const Talon::CParam& value) override;
  void HandleTalonEvent(Talon::TalonEvent_e event) override;
  void HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                   const std::string& newVal, const Talon::CParam& extra) override;

  // Publishes 2 while some alarm is at state 3, else 1, when that differs from the last
  // publication; the value of the event that calls it does not decide.
  void SetUnitStatus(const std::string& alarmStateValue);

  // Front-panel side.
  void InitializeErrorLedLight();
  void InitializeUidLedLight();
  void InitializeInputLedLight();
  void AddUpdateTemperatureWork(short temperature);
  void UpdateTemperature(short temperature);
  void AddUpdateFanSpeedWork(FP::FpControl::Fan_e fan, unsigned short speed);
  void UpdateFanSpeed(FP::FpControl::Fan_e fan, unsigned short speed);

 private:
  void SetupBaseDataGroups();
  void AddHardwareFeatures();
  void AddHardwareModels(std::string board, unsigned int row);
  void SetUnitSerial();
  void SubscribeToFrontPanel();
  void PublishUnitStatus();
  int32_t ReadInt(const std::string& fullName) const;
  void Publish(const std::string& label, const Talon::COid& inst, const std::string& value);

  // 0 until the first alarm change; then 1 (no alarm at 3) or 2.
  uint32_t m_UnitStatus;
  const VmxSystemConfig& m_Config;
  FP::FpControl& m_FrontPanel;
  Talon::DbWorker& m_Worker;
};
