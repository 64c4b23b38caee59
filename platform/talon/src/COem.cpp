// OEM values (see COem.h).
#include "talon/COem.h"

#include "talon/CServerDataEngine.h"
#include "talon/CServiceModel.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

// Loads the entries of the OEM file into rows of the Oem list once, at construction, and GetValue
// then reads them back from the data engine by key.
COem::COem(CServerDataEngine& engine) : m_engine(engine) {
  using V = CServiceModel::Var_t;
  CServiceModel::DeclareGroupOnce("Oem", true, false,
                                  {V{"oemValue", SCHEMA_STATUS, VAR_TYPE_STRING, VAR_STORAGE_MEMORY, VAR_ACCESS_OPERATOR}});
  m_engine.CreateList("Oem", COid(0), nullptr, nullptr, CParam(), CParam());
  CParam oem;
  oem.DeserializeFile(ResolvePath("/usr/share/oem/oem.json"));
  // A file whose top level is not an object adds no rows.
  for (size_t i = 0; i < oem.Length() && oem.IsObject(); ++i) {
    std::string key = oem.GetKey(i);
    CParam values(PARAM_OBJECT);
    values["oemValue"] = oem[key].ToString();
    m_engine.InsertRow("Oem", COid(0), COid::Str2Oid(key, true), values, CParam(), CParam());
  }
}

std::string COem::GetValue(const std::string& key) const {
  // The key must be converted just as in the constructor, or the lookup misses the row.
  return m_engine.GetVar(DB_AUTH_USER, "oemValue", COid::Str2Oid(key, true), true).Val().ToString();
}

}  // namespace Talon
