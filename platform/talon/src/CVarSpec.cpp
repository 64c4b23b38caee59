// CVarSpec and CGroupSpec: value checks and the JSON forms of the declarations.
#include "talon/CVarSpec.h"

#include <algorithm>
#include <cmath>

#include "talon/CGroupSpec.h"

namespace Talon {

namespace {

// One row of a name table: the JSON spelling and the enum value it stands for. FromName and ToName
// search the same tables, so a row added to a table is both readable and writable.
struct Name_t {
  const char* name;
  int value;
};

const Name_t kKinds[] = {{"status", SCHEMA_STATUS},       {"setting", SCHEMA_SETTING}, {"action", SCHEMA_ACTION},
                         {"condition", SCHEMA_CONDITION}, {"event", SCHEMA_EVENT},     {"statistic", SCHEMA_STATISTIC}};
const Name_t kTypes[] = {{"string", VAR_TYPE_STRING}, {"int", VAR_TYPE_INT}, {"uint", VAR_TYPE_UINT},
                         {"bool", VAR_TYPE_BOOL},     {"real", VAR_TYPE_REAL}};
const Name_t kStorages[] = {{"memory", VAR_STORAGE_MEMORY}, {"saved", VAR_STORAGE_SAVED}, {"volatile", VAR_STORAGE_VOLATILE}};
const Name_t kAccesses[] = {{"operator", VAR_ACCESS_OPERATOR}, {"admin", VAR_ACCESS_ADMIN}, {"internal", VAR_ACCESS_INTERNAL}};

// Takes the table by array reference, so its size N is deduced. An entry may be given by name or
// by number; out is written only on a match, so a default the caller put there survives a failure.
template <size_t N>
bool FromName(const Name_t (&table)[N], const CParam& p, int& out) {
  // A number counts only when the table lists it; that keeps the enum casts in FromParam within
  // declared values.
  if (p.IsNumber()) {
    int v = p.ToInt32(-1);
    for (const auto& e : table)
      if (e.value == v) return out = v, true;
    return false;
  }
  // Names are compared exactly, so "String" does not match "string".
  std::string s = p.ToString();
  for (const auto& e : table)
    if (s == e.name) return out = e.value, true;
  return false;
}

// The reverse of FromName. A value outside the table gives "", which FromName refuses because no
// row has an empty name.
template <size_t N>
const char* ToName(const Name_t (&table)[N], int v) {
  for (const auto& e : table)
    if (e.value == v) return e.name;
  return "";
}

std::string Num(double v) { return CParam(v).ToString(); }

// A condition nobody wrote yet is cleared: a healthy unit logs nothing at start.
const char* const kConditionDefault = "1";

// Reads "raisedWhen" and "context" of a condition's JSON form.
bool RuleFromParam(const std::string& label, const CParam& p, CVarSpec::RaisedWhen_t& raisedWhen,
                   std::vector<std::string>& context, std::string& err) {
  // The condition's rule is an object of variable labels, each with its list of values, for
  // example {"link": ["down", 3]}, which becomes the pair ("link", {"down", "3"}). As FromParam
  // comes here when either key exists, a context without raisedWhen is refused too.
  const CParam& rw = p["raisedWhen"];
  if (!rw.IsObject() || rw.Length() == 0) return err = label + ": raisedWhen must name a variable", false;
  for (size_t i = 0; i < rw.Length(); ++i) {
    const CParam& values = rw[i];
    std::vector<std::string> texts;
    // The IsList test sits in the loop condition, so a value that is not a list leaves texts empty
    // and is reported below, together with the empty list.
    for (size_t k = 0; k < values.Length() && values.IsList(); ++k) {
      const CParam& v = values[k];
      // Integers are kept as text, since values are held as strings; booleans and reals are
      // refused.
      if (!v.IsString() && v.GetType() != PARAM_INT) return err = label + ": raisedWhen values must be texts or integers", false;
      texts.push_back(v.ToString());
    }
    if (texts.empty() || rw.GetKey(i).empty()) return err = label + ": raisedWhen." + rw.GetKey(i) + " needs a list of values", false;
    raisedWhen.emplace_back(rw.GetKey(i), texts);
  }
  // The context is optional: a null one passes and leaves the list empty.
  const CParam& ctx = p["context"];
  if (!ctx.IsNull() && !ctx.IsList()) return err = label + ": context must be a list of labels", false;
  for (size_t k = 0; k < ctx.Length(); ++k) {
    if (!ctx[k].IsString() || ctx[k].ToString().empty()) return err = label + ": context must be a list of labels", false;
    context.push_back(ctx[k].ToString());
  }
  return true;
}

}  // namespace

// A condition with an empty default gets kConditionDefault; for the other kinds an empty default
// stays empty.
CVarSpec::CVarSpec(const std::string& label, SchemaType_e kind, VarDataType_e type, const std::string& defaultValue)
    : m_label(label),
      m_kind(kind),
      m_type(type),
      m_default(defaultValue.empty() && kind == SCHEMA_CONDITION ? kConditionDefault : defaultValue) {}

// Does nothing unless the variable is a condition, the same restriction FromParam reports as an
// error. The call replaces both parts of an earlier rule.
CVarSpec& CVarSpec::SetRule(const RaisedWhen_t& raisedWhen, const std::vector<std::string>& context) {
  if (m_kind != SCHEMA_CONDITION) return *this;
  m_raisedWhen = raisedWhen;
  m_context = context;
  return *this;
}

// Returns "" when the value fits the type and bounds, otherwise a message that starts with the
// label. Text and boolean cases return directly; numeric cases leave their number in n for the
// common range test at the end. The named validator is not run here.
std::string CVarSpec::CheckValue(const std::string& value) const {
  CParam text(value);
  double n = 0;
  switch (m_type) {
    case VAR_TYPE_STRING: {
      // For a text, min and max limit its length in bytes rather than a numeric value.
      double len = static_cast<double>(value.size());
      if (m_hasMin && len < m_min) return m_label + ": text shorter than " + Num(m_min) + " characters";
      if (m_hasMax && len > m_max) return m_label + ": text longer than " + Num(m_max) + " characters";
      return std::string();
    }
    case VAR_TYPE_BOOL:
      if (value == "0" || value == "1" || value == "true" || value == "false") return std::string();
      return m_label + ": not a boolean value";
    case VAR_TYPE_INT: {
      long long v = 0;
      // The argument is the fallback for text that does not convert. Asking twice with different
      // fallbacks exposes a failure: "abc" gives 1 and 2, which differ, while "7" gives 7 both
      // times. A single call could not tell a fallback from a real value.
      if (text.ToInt64(1) != text.ToInt64(2)) return m_label + ": not an integer";
      v = text.ToInt64(0);
      n = static_cast<double>(v);
      break;
    }
    case VAR_TYPE_UINT: {
      if (text.ToUInt64(1) != text.ToUInt64(2)) return m_label + ": not an unsigned integer";
      n = static_cast<double>(text.ToUInt64(0));
      break;
    }
    case VAR_TYPE_REAL:
      // The same two-fallback test as for integers. A NaN result is refused as well, because NaN
      // is unequal to itself.
      if (text.ToDouble(1) != text.ToDouble(2)) return m_label + ": not a number";
      n = text.ToDouble(0);
      break;
  }
  // Both bounds are inclusive: with min 1 and max 10, the values 1 and 10 pass and 11 fails. The
  // message shows the interval only when both ends are set.
  if ((m_hasMin && n < m_min) || (m_hasMax && n > m_max)) {
    std::string r = m_label + ": value " + value + " out of range";
    if (m_hasMin && m_hasMax) r += " [" + Num(m_min) + ", " + Num(m_max) + "]";
    return r;
  }
  return std::string();
}

// Optional settings are left out when unset, so FromParam sees a missing key and applies its
// default. The group is written for information: FromParam does not read it, and DeclareVarLocked
// sets it from the group being declared into.
CParam CVarSpec::ToParam() const {
  CParam p(PARAM_OBJECT);
  p["kind"] = ToName(kKinds, m_kind);
  p["type"] = ToName(kTypes, m_type);
  if (!m_group.empty()) p["group"] = m_group;
  if (m_hasMin) p["min"] = m_min;
  if (m_hasMax) p["max"] = m_max;
  p["default"] = m_default;
  if (!m_validator.empty()) {
    p["validator"] = m_validator;
    if (!m_validatorParams.IsNull()) p["validatorParams"] = m_validatorParams;
  }
  p["storage"] = ToName(kStorages, m_storage);
  p["access"] = ToName(kAccesses, m_access);
  if (HasRule()) {
    CParam& rw = p["raisedWhen"];
    for (const auto& r : m_raisedWhen) {
      CParam& values = rw[r.first];
      // Turning the entry into a list before filling it makes a single value come out as a list,
      // the shape RuleFromParam requires.
      values.Clear(PARAM_LIST);
      for (const auto& v : r.second) values.AddParam(v);
    }
    CParam& ctx = p["context"];
    ctx.Clear(PARAM_LIST);
    for (const auto& c : m_context) ctx.AddParam(c);
  }
  return p;
}

// Resets out first, so nothing from an earlier use remains. On failure err holds the reason and
// out is only partly filled; callers must drop it. The returns use the comma operator: err is
// assigned, then false is returned.
bool CVarSpec::FromParam(const std::string& label, const CParam& p, CVarSpec& out, std::string& err) {
  out = CVarSpec();
  out.m_label = label;
  if (label.empty()) return err = "empty label", false;
  if (!p.IsObject()) return err = label + ": not an object", false;
  int v = 0;
  // There is no KeyExists test here, unlike type, storage and access: the kind is mandatory.
  if (!FromName(kKinds, p["kind"], v)) return err = label + ": bad kind", false;
  out.m_kind = static_cast<SchemaType_e>(v);
  // v is preset with the default before each optional key, so an absent key keeps it while a
  // present but unknown one is an error.
  v = VAR_TYPE_STRING;
  if (p.KeyExists("type") && !FromName(kTypes, p["type"], v)) return err = label + ": bad type", false;
  out.m_type = static_cast<VarDataType_e>(v);
  if (p.KeyExists("min")) {
    if (!p["min"].IsNumber()) return err = label + ": bad min", false;
    out.SetMin(p["min"].ToDouble());
  }
  if (p.KeyExists("max")) {
    if (!p["max"].IsNumber()) return err = label + ": bad max", false;
    out.SetMax(p["max"].ToDouble());
  }
  out.m_default = p["default"].ToString(out.m_kind == SCHEMA_CONDITION ? kConditionDefault : "");
  out.m_validator = p["validator"].ToString();
  out.m_validatorParams = p["validatorParams"];
  v = VAR_STORAGE_MEMORY;
  if (p.KeyExists("storage") && !FromName(kStorages, p["storage"], v)) return err = label + ": bad storage", false;
  out.m_storage = static_cast<VarStorage_e>(v);
  v = VAR_ACCESS_OPERATOR;
  if (p.KeyExists("access") && !FromName(kAccesses, p["access"], v)) return err = label + ": bad access", false;
  out.m_access = static_cast<VarAccess_e>(v);
  if (p.KeyExists("raisedWhen") || p.KeyExists("context")) {
    if (out.m_kind != SCHEMA_CONDITION) return err = label + ": only a condition takes raisedWhen and context", false;
    if (!RuleFromParam(label, p, out.m_raisedWhen, out.m_context, err)) return false;
  }
  return true;
}

// Keeps m_vars sorted and free of duplicates, which lower_bound relies on: adding "b" to {"a",
// "c"} inserts it between them, and adding "c" again changes nothing.
void CGroupSpec::AddVar(const std::string& label) {
  auto it = std::lower_bound(m_vars.begin(), m_vars.end(), label);
  if (it == m_vars.end() || *it != label) m_vars.insert(it, label);
}

// Here vars is a plain list of labels, whereas the model read by LoadModelLocked holds an object
// of full specifications keyed by label, so the two forms are not interchangeable.
CParam CGroupSpec::ToParam() const {
  CParam p(PARAM_OBJECT);
  p["kind"] = m_isList ? "list" : "group";
  if (m_isList) p["persistRows"] = m_persistRows;
  if (!m_rowStatusVar.empty()) p["rowStatus"] = m_rowStatusVar;
  p["access"] = ToName(kAccesses, m_access);
  CParam& vars = p["vars"];
  vars.Clear(PARAM_LIST);
  for (const auto& v : m_vars) vars.AddParam(v);
  return p;
}

}  // namespace Talon
