// CGroupSpec: the declaration of a group (one set of variables per instance) or a list
// (rows of variables under a list instance) of the data model.
//
// JSON form (model files): {"kind": "list", "persistRows": true, "vars": {label: spec}}.
// persistRows (lists only): rows are kept in the settings database across restarts.
//
// Threads: a plain value.
#pragma once

#include <string>
#include <vector>

#include "talon/CParam.h"

namespace Talon {

class CGroupSpec {
 public:
  CGroupSpec() = default;
  CGroupSpec(const std::string& name, bool isList, bool persistRows = false)
      : m_name(name), m_isList(isList), m_persistRows(persistRows) {}

  bool IsDeclared() const { return !m_name.empty(); }
  const std::string& Name() const { return m_name; }
  bool IsList() const { return m_isList; }
  bool PersistRows() const { return m_persistRows; }
  // Labels of the group's variables, in byte-wise order.
  const std::vector<std::string>& Vars() const { return m_vars; }
  void AddVar(const std::string& label);

  CParam ToParam() const;

 private:
  std::string m_name;
  bool m_isList = false;
  bool m_persistRows = false;
  std::vector<std::string> m_vars;
};

}  // namespace Talon
