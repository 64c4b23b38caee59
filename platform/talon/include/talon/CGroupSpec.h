// CGroupSpec: the declaration of a group (one set of variables per instance) or a list
// (rows of variables under a list instance) of the data model.
//
// JSON form (model files):
//   {"kind": "list", "persistRows": true, "access": "admin", "vars": {label: spec}}.
// persistRows (lists only): rows are kept in the settings database across restarts.
// access: the right a client needs to create or destroy rows ("operator" default,
// "admin", "internal"; see CVarSpec.h).
// rowStatus (lists only): the list's row-status variable; a client creates a row by
// writing it at the new row's instance with 4 or 5 and destroys one with 6 (its named
// validator judges that write). Writing the list's name the same way works too, judged
// by the same validator.
//
// Threads: a plain value.
#pragma once

#include <string>
#include <vector>

#include "talon/CParam.h"
#include "talon/CVarSpec.h"

namespace Talon {

class CGroupSpec {
 public:
  CGroupSpec() = default;
  CGroupSpec(const std::string& name, bool isList, bool persistRows = false,
             VarAccess_e access = VAR_ACCESS_OPERATOR)
      : m_name(name), m_isList(isList), m_persistRows(persistRows), m_access(access) {}

  bool IsDeclared() const { return !m_name.empty(); }
  const std::string& Name() const { return m_name; }
  bool IsList() const { return m_isList; }
  bool PersistRows() const { return m_persistRows; }
  VarAccess_e Access() const { return m_access; }
  const std::string& RowStatusVar() const { return m_rowStatusVar; }
  void SetRowStatusVar(const std::string& label) { m_rowStatusVar = label; }
  // Labels of the group's variables, in byte-wise order.
  const std::vector<std::string>& Vars() const { return m_vars; }
  void AddVar(const std::string& label);

  CParam ToParam() const;

 private:
  std::string m_name;
  bool m_isList = false;
  bool m_persistRows = false;
  VarAccess_e m_access = VAR_ACCESS_OPERATOR;
  std::string m_rowStatusVar;
  std::vector<std::string> m_vars;
};

}  // namespace Talon
