// Interface: base of the control objects that mirror framework variables onto another
// party item by item (the unit's base interface, the A/V interface). It couples a
// framework handler with an event sink and keeps three maps tying variables to mapped
// items: statuses (found by op id and serialised index), settings and actions (found by
// variable). The member templates fill the maps from an item table (T: a descriptor with
// GetName, GetOpId and a CIndex, such as the link's COpSsData) and search them.
//
// Threads: HandleEvent on the data engine's delivery threads; SendSettingsToSs on the
// caller's thread. The maps are filled while the derived object is built and only read
// afterwards, so they need no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "CMappedBase.h"
#include "CMappedData.h"
#include "CSharedPtr.h"
#include "KestrelTypes.h"
#include "link/SsOpTypes.h"
#include "talon/COid.h"
#include "talon/CParam.h"
#include "talon/CVar.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

namespace log4cpp {
class Category;
}
namespace Talon {
class CServerDataEngine;
}

class Interface : public Talon::ITalonHandler, public Talon::IManagedEventSink {
 public:
  struct CVarComparator {
    bool operator()(const Talon::CVar& a, const Talon::CVar& b) const { return a.Var() < b.Var(); }
  };
  using StatusKey_t = std::pair<uint32_t, std::vector<unsigned char>>;
  using StatusMap_t = std::map<StatusKey_t, XP::CSharedPtr<CMappedBase>>;
  using VarMap_t = std::map<Talon::CVar, XP::CSharedPtr<CMappedBase>, CVarComparator>;

  Interface(Talon::CServerDataEngine& engine, const std::string& name);
  ~Interface() override;

  void HandleTalonEvent(Talon::TalonEvent_e event) override;
  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

  virtual void HandleUnmappedSetting(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine);
  virtual void SendSettingToSs(CMappedBase* item, const Talon::CParam& value) = 0;
  virtual void SendTransactionEndToSs(bool force);
  virtual void SendOpSyncToSs();
  virtual void AddEventHandler(const std::string& label, const std::string& instance);
  virtual void RemoveEventHandler(const std::string& label, const std::string& instance);

  // Sends every mapped setting with its current value, then one transaction end.
  void SendSettingsToSs();
  // The schema type of label in the data model (1 status, 2 setting, 3 action, ...).
  int GetSchemaType(const std::string& label) const;
  // inst := base followed by one ".n" per value of the serialised index. False (inst
  // untouched) when the bytes do not fit the types: the caller drops the item rather than
  // apply it to the base instance.
  [[nodiscard]] bool GetTalonInst(const std::vector<unsigned char>& index, const std::vector<DataVarType_e>& types,
                                  const Talon::COid& base, Talon::COid& inst) const;
  // Creates the group "Subsystem" at instance id (no handler) with its initial values.
  void AddSubsystemDg(const Subsystem_e& id, const std::string& description);

  // Creates one group instance with this object as its handler, then maps the items of its
  // null-terminated table for that instance.
  template <class T>
  void CreateGroupData(const std::string& label, T** table, const Talon::COid& inst, unsigned* indexValues,
                       const Talon::CParam& p1, const Talon::CParam& p2, const int& indexCount,
                       const Talon::CParam& p3);
  // Enters every item of a null-terminated table into the map of its schema type, with the
  // index values given when their count is the item's (else the item's own, all 0). A key
  // that is already present keeps its first entry.
  template <class T>
  void LoadMappedDataMaps(T** table, const std::string& instText, unsigned* indexValues, const int& indexCount);
  // The mapped item of a variable or of a received operation; null (and an error line)
  // when there is none.
  template <class T>
  CMappedData<T>* GetMappedSetting(const Talon::CVar& var);
  template <class T>
  CMappedData<T>* GetMappedAction(const Talon::CVar& var);
  template <class T>
  CMappedData<T>* GetMappedStatus(unsigned opId, const std::vector<unsigned char>& index);

  // Bytes as hexadecimal numbers, each followed by one blank ("1f 0 ").
  static std::string HexBytes(const std::vector<unsigned char>& bytes);

 protected:
  log4cpp::Category& m_logger;
  Talon::CServerDataEngine& m_engine;
  StatusMap_t m_statusMap;
  VarMap_t m_settingsMap;
  VarMap_t m_actionsMap;

 private:
  template <class T>
  CMappedData<T>* FindMapped(VarMap_t& map, const Talon::CVar& var, const char* what);
  // Enters one item; false when the key was taken (the first entry stays).
  bool InsertStatus(const StatusKey_t& key, const XP::CSharedPtr<CMappedBase>& item);
  bool InsertVar(VarMap_t& map, const Talon::CVar& var, const XP::CSharedPtr<CMappedBase>& item);
};

#include "InterfaceMapping.h"
