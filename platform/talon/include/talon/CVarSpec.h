// CVarSpec: the declaration of one variable of the data model.
//
// kind (schema type): 1 status, 2 setting, 3 action, 4 condition, 5 event, 6 statistic;
// clients may write only settings and actions. Data type and range: a client write that
// does not read as the type, or lies outside [min, max] (for texts: its length), is
// refused. Storage: "memory" (default), "saved" (kept in the settings database across
// restarts) or "volatile" (every read asks the owning handler's GetVolatileVal).
// Access: "operator" (default: web users of level 2 or more may write), "admin" (level 3)
// or "internal" (only the internal users may read or write it).
// A condition defaults to "1" (cleared) and may carry a rule ("raisedWhen", "context"),
// by which the framework writes it (CConditionRules.h, model/README.md).
//
// JSON form (model files, GetVarSpecs):
//   {"kind": "setting", "type": "int", "min": 0, "max": 10, "default": "1",
//    "validator": "kestrel.name", "validatorParams": {...}, "storage": "saved",
//    "access": "operator"}
//   {"kind": "condition", "type": "int", "raisedWhen": {"xStatus": [2, 3]}, "context": ["xError"]}
//
// Threads: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "talon/CParam.h"

namespace Talon {

enum SchemaType_e {
  SCHEMA_UNKNOWN = 0,
  SCHEMA_STATUS = 1,
  SCHEMA_SETTING = 2,
  SCHEMA_ACTION = 3,
  SCHEMA_CONDITION = 4,
  SCHEMA_EVENT = 5,
  SCHEMA_STATISTIC = 6,
};

enum VarDataType_e { VAR_TYPE_STRING = 0, VAR_TYPE_INT = 1, VAR_TYPE_UINT = 2, VAR_TYPE_BOOL = 3, VAR_TYPE_REAL = 4 };
enum VarStorage_e { VAR_STORAGE_MEMORY = 0, VAR_STORAGE_SAVED = 1, VAR_STORAGE_VOLATILE = 2 };
enum VarAccess_e { VAR_ACCESS_OPERATOR = 0, VAR_ACCESS_ADMIN = 1, VAR_ACCESS_INTERNAL = 2 };

class CVarSpec {
 public:
  // A condition's rule: each listed variable with the values (as text) that raise it.
  typedef std::vector<std::pair<std::string, std::vector<std::string>>> RaisedWhen_t;

  CVarSpec() = default;
  CVarSpec(const std::string& label, SchemaType_e kind, VarDataType_e type = VAR_TYPE_STRING,
           const std::string& defaultValue = std::string());

  // False for the spec answered for a label nothing declared.
  bool IsDeclared() const { return !m_label.empty(); }
  const std::string& Label() const { return m_label; }
  const std::string& Group() const { return m_group; }
  SchemaType_e GetSchemaType() const { return m_kind; }
  SchemaType_e SchemaType() const { return m_kind; }
  VarDataType_e DataType() const { return m_type; }
  const std::string& Default() const { return m_default; }
  bool HasMin() const { return m_hasMin; }
  bool HasMax() const { return m_hasMax; }
  double Min() const { return m_min; }
  double Max() const { return m_max; }
  const std::string& Validator() const { return m_validator; }
  const CParam& ValidatorParams() const { return m_validatorParams; }
  VarStorage_e Storage() const { return m_storage; }
  bool IsSaved() const { return m_storage == VAR_STORAGE_SAVED; }
  bool IsVolatile() const { return m_storage == VAR_STORAGE_VOLATILE; }
  VarAccess_e Access() const { return m_access; }
  bool IsWritable() const { return m_kind == SCHEMA_SETTING || m_kind == SCHEMA_ACTION; }
  bool HasRule() const { return !m_raisedWhen.empty(); }
  const RaisedWhen_t& RaisedWhen() const { return m_raisedWhen; }
  const std::vector<std::string>& Context() const { return m_context; }

  CVarSpec& SetGroup(const std::string& g) { m_group = g; return *this; }
  CVarSpec& SetRange(double min, double max) { m_hasMin = m_hasMax = true; m_min = min; m_max = max; return *this; }
  CVarSpec& SetMin(double min) { m_hasMin = true; m_min = min; return *this; }
  CVarSpec& SetMax(double max) { m_hasMax = true; m_max = max; return *this; }
  CVarSpec& SetDefault(const std::string& d) { m_default = d; return *this; }
  CVarSpec& SetValidator(const std::string& name, const CParam& params = CParam()) {
    m_validator = name;
    m_validatorParams = params;
    return *this;
  }
  CVarSpec& SetStorage(VarStorage_e s) { m_storage = s; return *this; }
  CVarSpec& SetAccess(VarAccess_e a) { m_access = a; return *this; }
  // Only a condition takes a rule (ignored for other kinds).
  CVarSpec& SetRule(const RaisedWhen_t& raisedWhen, const std::vector<std::string>& context = {});

  // Checks a client's value against type and range; "" when it passes, else the reason.
  std::string CheckValue(const std::string& value) const;

  CParam ToParam() const;
  // Reads the JSON form; false (and a reason in err) when a field is malformed.
  static bool FromParam(const std::string& label, const CParam& p, CVarSpec& out, std::string& err);

 private:
  std::string m_label;
  std::string m_group;
  SchemaType_e m_kind = SCHEMA_UNKNOWN;
  VarDataType_e m_type = VAR_TYPE_STRING;
  std::string m_default;
  bool m_hasMin = false;
  bool m_hasMax = false;
  double m_min = 0;
  double m_max = 0;
  std::string m_validator;
  CParam m_validatorParams;
  VarStorage_e m_storage = VAR_STORAGE_MEMORY;
  VarAccess_e m_access = VAR_ACCESS_OPERATOR;
  RaisedWhen_t m_raisedWhen;
  std::vector<std::string> m_context;
};

}  // namespace Talon
