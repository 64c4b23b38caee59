// The member templates of Interface that fill and search its mapping tables; included at
// the end of Interface.h.
#pragma once

#include <log4cpp/Category.hh>

#include "talon/CServerDataEngine.h"

// The instance text serves twice, as part of the variable key for settings and actions and as the
// instance stored with each mapped item. The group is created before its items are entered.
template <class T>
void Interface::CreateGroupData(const std::string& label, T** table, const Talon::COid& inst, unsigned* indexValues,
                                const Talon::CParam& p1, const Talon::CParam& p2, const int& indexCount,
                                const Talon::CParam& p3) {
  const std::string instText = inst.OidStr();
  m_logger.debug("GroupName %s inst %s", label.c_str(), instText.c_str());
  m_engine.CreateGroup(label, inst, this, p1, p2, p3);
  LoadMappedDataMaps(table, instText, indexValues, indexCount);
}

template <class T>
void Interface::LoadMappedDataMaps(T** table, const std::string& instText, unsigned* indexValues,
                                   const int& indexCount) {
  if (table == nullptr) return;
  for (unsigned i = 0; table[i] != nullptr; ++i) {
    // The copy is filled, not the table entry: one table serves every instance.
    T item(*table[i]);
    // A negative count skips the filling altogether and leaves the item's own index values as
    // copied from the table.
    if (indexCount >= 0) item.GetIndex().FillIndexes(indexValues, static_cast<unsigned>(indexCount));
    // This has to follow the filling and precede the copy into CMappedData, so that the stored
    // item and the status key both carry the bytes of the final values.
    item.GetIndex().Serialize();
    const std::string& name = item.GetName();
    XP::CSharedPtr<CMappedBase> mapped(new CMappedData<T>(item, instText));
    // The data model decides by name which map receives the item; the table itself does not say.
    const int type = GetSchemaType(name);
    switch (type) {
      case 1:
        m_logger.debug("Status: inst %s %u", instText.c_str(), i);
        // The key has no instance text. Instances that share a table therefore need different
        // index values, or the second one's statuses collide with the first one's.
        if (!InsertStatus(StatusKey_t(item.GetOpId(), item.GetIndex().GetIndexStream()), mapped))
          m_logger.error("Unable to insert %s%s into the Status Map", name.c_str(), instText.c_str());
        break;
      case 2:
        m_logger.debug("Setting: inst %s %u", instText.c_str(), i);
        // Settings and actions are keyed by name and instance, so equal index bytes do not collide
        // here.
        if (!InsertVar(m_settingsMap, Talon::CVar(name, Talon::COid(instText)), mapped))
          m_logger.error("Unable to insert %s%s into the Setting Map", name.c_str(), instText.c_str());
        break;
      case 3:
        m_logger.debug("VAR_ACTION: inst %s %u", instText.c_str(), i);
        if (!InsertVar(m_actionsMap, Talon::CVar(name, Talon::COid(instText)), mapped))
          m_logger.error("Unable to insert %s%s into the Actions Map", name.c_str(), instText.c_str());
        break;
      default:
        m_logger.error("Schema Label %s does not properly map varType is %u", name.c_str(),
                       static_cast<unsigned>(type));
        break;
    }
  }
}

// An entry that was stored for another descriptor type also gives null, from the cast and without
// an error line. The map keeps its share in the item, so callers must not delete the result.
template <class T>
CMappedData<T>* Interface::FindMapped(VarMap_t& map, const Talon::CVar& var, const char* what) {
  auto it = map.find(var);
  if (it == map.end()) {
    m_logger.error("Unable to Find Mapped %s %s", what, var.Var().c_str());
    return nullptr;
  }
  return dynamic_cast<CMappedData<T>*>(it->second.GetRawPtr());
}

template <class T>
CMappedData<T>* Interface::GetMappedSetting(const Talon::CVar& var) {
  return FindMapped<T>(m_settingsMap, var, "Setting");
}

// Settings and actions are searched separately: a variable entered as a setting is not found here.
template <class T>
CMappedData<T>* Interface::GetMappedAction(const Talon::CVar& var) {
  return FindMapped<T>(m_actionsMap, var, "Action");
}

template <class T>
CMappedData<T>* Interface::GetMappedStatus(unsigned opId, const std::vector<unsigned char>& index) {
  // The index has to be the same serialised bytes that LoadMappedDataMaps used for the key. One
  // differing byte or another length means no match, and the bytes are logged in hexadecimal.
  auto it = m_statusMap.find(StatusKey_t(opId, index));
  if (it == m_statusMap.end()) {
    m_logger.error("Unable to Find Mapped Status %u, (%s)", opId, HexBytes(index).c_str());
    return nullptr;
  }
  return dynamic_cast<CMappedData<T>*>(it->second.GetRawPtr());
}
