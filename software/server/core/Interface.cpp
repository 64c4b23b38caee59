/*
 * Supplies the shared behaviour of objects that mirror framework variables to another party:
 * default reactions, event subscriptions, the resending of all settings and the insertion into the
 * mapping tables. A derived class has to provide SendSettingToSs and fills the maps through the
 * member templates, which come back here for the schema type and the insertion. SendSettingsToSs
 * then walks the settings map, reads each value from the data engine and hands it to the derived
 * class. The maps hold descriptors and no values, so the engine remains the source of what is
 * sent.
 */
#include "Interface.h"

#include <log4cpp/Category.hh>

#include <sstream>

#include "link/CIndex.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CVarSpecFactory.h"

Interface::Interface(Talon::CServerDataEngine& engine, const std::string& name)
    : Talon::ITalonHandler(),
      Talon::IManagedEventSink(name),
      m_logger(log4cpp::Category::getInstance(name)),
      m_engine(engine) {}

Interface::~Interface() {
  m_statusMap.clear();
  m_settingsMap.clear();
  m_actionsMap.clear();
}

void Interface::HandleTalonEvent(Talon::TalonEvent_e) {}

// The default reports the operation and leaves it unanswered; a derived class that receives
// operations has to override this.
void Interface::ExecuteOp(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_logger.error("Interface::ExecuteOP Not Handled");
}

void Interface::HandleUnmappedSetting(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) {
  m_logger.error("Interface::HandleUnmappedSetting Not Handled");
}

void Interface::SendTransactionEndToSs(bool) {}

void Interface::SendOpSyncToSs() {}

// The object itself is the subscriber, so RemoveEventHandler needs the same label and instance to
// undo this.
void Interface::AddEventHandler(const std::string& label, const std::string& instance) {
  m_engine.SubscribeVar(label, this, instance);
}

void Interface::RemoveEventHandler(const std::string& label, const std::string& instance) {
  m_engine.UnsubscribeVar(label, this, instance);
}

void Interface::SendSettingsToSs() {
  m_logger.debug("SendSettingsToSs");
  // The order is that of the map's comparator on the variable text, not that of the item table.
  for (auto& entry : m_settingsMap) {
    Talon::CRet value = m_engine.GetVar(Talon::DB_AUTH_USER, entry.first.Label(), entry.first.Inst(), true);
    SendSettingToSs(entry.second.GetRawPtr(), value.Val());
  }
  // Sent once after the loop, even when no setting is mapped.
  SendTransactionEndToSs(false);
}

int Interface::GetSchemaType(const std::string& label) const {
  return static_cast<int>(Talon::CVarSpecFactory::GetVarSpec(label).GetSchemaType());
}

bool Interface::GetTalonInst(const std::vector<unsigned char>& index, const std::vector<DataVarType_e>& types,
                             const Talon::COid& base, Talon::COid& inst) const {
  CIndex cindex(index, types);
  if (!cindex.Deserialize()) {
    m_logger.error("GetTalonInst: index of %zu bytes does not fit its %zu types", index.size(), types.size());
    return false;
  }
  std::string text;
  // Each value adds a dot and its decimal number, so the values 0 and 3 turn a base of ".1" into
  // ".1.0.3".
  for (unsigned value : cindex.GetIndex()) text += "." + std::to_string(value);
  inst = base + text;
  return true;
}

void Interface::AddSubsystemDg(const Subsystem_e& id, const std::string& description) {
  Talon::CParam values(Talon::PARAM_OBJECT);
  values["subsystemDescription"] = description;
  values["subsystemState"] = "0";
  values["subsystemStatusEnabled"] = "2";
  values["subsystemRecoveryCount"] = "0";
  m_engine.CreateGroup("Subsystem", Talon::COid(static_cast<uint32_t>(id)), nullptr, values, Talon::CParam(),
                       Talon::CParam());
}

std::string Interface::HexBytes(const std::vector<unsigned char>& bytes) {
  std::ostringstream text;
  text << std::hex;
  // The cast makes the stream print a number instead of a character. There is no leading zero, so
  // the byte 0x0a appears as "a ".
  for (unsigned char b : bytes) text << static_cast<unsigned>(b) << ' ';
  return text.str();
}

bool Interface::InsertStatus(const StatusKey_t& key, const XP::CSharedPtr<CMappedBase>& item) {
  // An existing key makes emplace change nothing and return false, which the caller reports as an
  // error.
  return m_statusMap.emplace(key, item).second;
}

bool Interface::InsertVar(VarMap_t& map, const Talon::CVar& var, const XP::CSharedPtr<CMappedBase>& item) {
  return map.emplace(var, item).second;
}
