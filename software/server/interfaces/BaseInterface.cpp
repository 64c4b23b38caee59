// BaseInterface: unit, model and feature data, and the unit status that follows the alarms.
// The LED, temperature and fan side is in BaseInterfaceFrontPanel.cpp.
#include "BaseInterface.h"

#include <log4cpp/Category.hh>

#include "CEnvBlock.h"
#include "Str.h"
#include "VmxSystemConfig.h"
#include "sysenv/SysPath.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTalonFile.h"

namespace {

const char* const kHwVersionFile = "/tmp/hwVersion";

// The four subscriptions of Initialize; the destructor removes the same.
struct Subscription_t {
  const char* label;
  const char* instance;
};
const Subscription_t kSubscriptions[] = {
    {"alarmState", ".%"}, {"unitStatus", ".%"}, {"unitUidLed", ".%"}, {"inputActiveInputSync", ".0"}};

unsigned ParseUnsigned(const std::string& text) {
  unsigned value = 0;
  XP::Str::ToNum(value, text);
  return value;
}

}  // namespace

Talon::COid BaseInterface::FpInst(unsigned fan) { return Talon::COid::Format("vi", "fp", fan); }

Talon::COid BaseInterface::CspInst() { return Talon::COid::Format("vi", "csp", 1); }

BaseInterface::BaseInterface(Talon::CServerDataEngine& engine, const VmxSystemConfig& config,
                             FP::FpControl& frontPanel, Talon::DbWorker& worker)
    : Interface(engine, "vmx7400.BaseInterface"),
      m_UnitStatus(0),
      m_Config(config),
      m_FrontPanel(frontPanel),
      m_Worker(worker) {
  SetupBaseDataGroups();
  AddHardwareFeatures();
  SetUnitSerial();
  m_logger.debug("BaseInterface constructed.");
}

BaseInterface::~BaseInterface() {
  // A change being delivered on another thread ends before the members go.
  m_engine.UnsubscribeAllAndWait(this);
  m_FrontPanel.UnsubscribeFromStatusUpdates();
}

void BaseInterface::Initialize() {
  InitializeErrorLedLight();
  InitializeUidLedLight();
  InitializeInputLedLight();
  for (const Subscription_t& s : kSubscriptions) AddEventHandler(s.label, s.instance);
  SubscribeToFrontPanel();
}

void BaseInterface::ExecuteOp(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_logger.debug("%s", "ExecuteOp");
}

void BaseInterface::SendSettingToSs(CMappedBase*, const Talon::CParam&) { m_logger.debug("%s", "SendSettingToSs"); }

void BaseInterface::HandleTalonEvent(Talon::TalonEvent_e) { m_logger.debug("%s", "HandleTalonEvent"); }

void BaseInterface::SetupBaseDataGroups() {
  m_logger.debug("%s", "SetupBaseDataGroups");
  m_engine.CreateGroup("Unit", Talon::COid(0), this, Talon::CParam(), Talon::CParam(), Talon::CParam());
  for (VmxSystemConfig::Fan_e fan : m_Config.GetFans()) {
    const int number = static_cast<int>(fan);
    if (number < 1 || number > 3) continue;
    m_engine.InsertRow("Fans", Talon::COid(0), FpInst(number), Talon::CParam(), Talon::CParam(), Talon::CParam());
  }
  m_engine.InsertRow("Temps", Talon::COid(0), FpInst(1), Talon::CParam(), Talon::CParam(), Talon::CParam());
}

void BaseInterface::AddHardwareFeatures() {
  m_logger.debug("%s", "AddHardwareFeatures");
  m_logger.debug("%s boardcount %u", "AddHardwareFeatures", m_Config.GetBoardCount());
  // Only the board at position 0 is entered, whatever the board count.
  VmxSystemConfig::Hardware_t hw;
  if (m_Config.GetHwInfoAtIndex(0, hw)) {
    Talon::CParam row(Talon::PARAM_OBJECT);
    row["hardwareAssembly"] = hw.assembly;
    row["hardwareBcs"] = hw.bcs;
    row["hardwareName"] = hw.board;
    row["hardwarePI"] = hw.pi;
    row["hardwareRev"] = hw.rev;
    row["hardwareRun"] = hw.run;
    row["hardwareSerial"] = hw.serial;
    row["hardwareLocation"] = hw.location;
    m_engine.InsertRow("HardwareTable", Talon::COid(0), Talon::COid(1), row, Talon::CParam(), Talon::CParam());
  }
  if (hw.board == "0534") AddHardwareModels("0534", 1);
}

void BaseInterface::AddHardwareModels(std::string board, unsigned int row) {
  Talon::CTalonFile models(SysEnv::Path(kModelsFile));
  const Talon::CParam& modules = models.Body["Modules"];
  // Every matching module is entered; the last one's key stays as hardwareModelId.
  for (size_t i = 0; i < modules.Length(); ++i) {
    const Talon::CParam& module = modules[i];
    if (module["Components"]["Board"].ToString() != board) continue;
    Talon::CParam values(Talon::PARAM_OBJECT);
    values["modelId"] = module["Key"];
    values["modelName"] = module["Model"];
    values["modelType"] = module["Description"];
    const std::string key = module["Key"].ToString();
    m_logger.debug("%s: Adding new model to the database: %s", "AddHardwareModels", key.c_str());
    m_engine.InsertRow("ModelTable", Talon::COid(0), Talon::COid(row), values, Talon::CParam(), Talon::CParam());
    Publish("hardwareModelId", Talon::COid(row), key);
  }
}

void BaseInterface::SetUnitSerial() {
  m_logger.debug("%s", "SetUnitSerial");
  Publish("unitSerialNumber", Talon::COid(0), m_Config.GetUnitSerial());
  // Not trimmed: the file's value is published as it stands.
  XP::CEnvBlock hwVersion(SysEnv::Path(kHwVersionFile).c_str());
  std::string version = hwVersion.GetValue("hwVersion", "");
  if (version.empty()) version = "000";
  Publish("unitHwVersion", Talon::COid(0), version);
}

void BaseInterface::HandleEvent(const std::string& label, const Talon::COid& inst, const std::string& oldVal,
                                const std::string& newVal, const Talon::CParam&) {
  const std::string instance = inst.OidStr();
  m_logger.debug("%s label %s inst %s oldVal %s newVal %s", "HandleEvent", label.c_str(), instance.c_str(),
                 oldVal.c_str(), newVal.c_str());
  if (label == "alarmState") {
    SetUnitStatus(newVal);
  } else if (label == "inputActiveInputSync") {
    if (instance == ".0" && newVal != oldVal) m_FrontPanel.SetLed(FP::FpControl::LED_INPUT, ParseUnsigned(newVal) == 1);
  } else if (label == "unitStatus") {
    m_FrontPanel.SetLed(FP::FpControl::LED_ERROR, ParseUnsigned(newVal) != 1);
  } else if (label == "unitUidLed") {
    m_FrontPanel.SetLed(FP::FpControl::LED_UID, ParseUnsigned(newVal) != 2);
  }
}

void BaseInterface::SetUnitStatus(const std::string&) {
  m_logger.debug("%s", "SetUnitStatus");
  // Decided from the alarms as they are now, not from the event's value: a raise and a
  // clear written at once by two threads may arrive in either order, and the later one
  // must not leave the status of the earlier.
  Talon::CParam request(Talon::PARAM_LIST);
  request.AddParam(Talon::CParam("alarmState.%"));
  Talon::CRet raised = m_engine.GetVarsByValue(Talon::DB_AUTH_USER, request, "3");
  const uint32_t status = raised.Val().IsNull() ? 1 : 2;
  if (status == m_UnitStatus) return;
  m_UnitStatus = status;
  PublishUnitStatus();
}

void BaseInterface::PublishUnitStatus() {
  // The delivery thread is not one of the engine's own.
  Talon::CDataEngine::AttachThread();
  Publish("unitStatus", Talon::COid(0), std::to_string(m_UnitStatus));
  Talon::CDataEngine::DetachThread();
}

void BaseInterface::Publish(const std::string& label, const Talon::COid& inst, const std::string& value) {
  m_engine.UpdateVar(label, inst, value, false, Talon::CParam(Talon::PARAM_OBJECT), true);
}
