// VarCache: the settings a control object has been written, as text, with a changed mark
// per setting, so the object can apply a whole transaction's writes at once.
//
// Threads: no lock of its own. The framework writes it from ExecuteOp and the transaction
// applier reads it from DoApplySettings, one after the other; a derived object that reads
// its cache from another thread guards that access itself.
#pragma once

#include <iosfwd>
#include <set>
#include <string>

#include "talon/CParam.h"

class VarCache {
 public:
  VarCache() = default;

  // Stores value; true when it counts as a change (a first write always does).
  bool SetValue(const std::string& label, const std::string& instance, const std::string& value);
  // A copy of the stored value, or an empty parameter.
  Talon::CParam GetValue(const std::string& label, const std::string& instance) const;
  bool HasChanged(const std::string& label, const std::string& instance) const;
  bool HasChanged() const { return m_changed; }
  void ClearChangedFlags();
  std::set<std::string> GetInsts(const std::string& label) const;
  std::set<std::string> GetChangedInsts() const { return m_changedInsts; }
  bool DoesVarExist(const std::string& label, const std::string& instance) const;
  // Forgets one setting (and its label when no instance is left); the changed state of
  // the cache as a whole is left as it is.
  void RemoveFromCache(const std::string& label, const std::string& instance);

  // The cache tree with secrets (pass phrases, keys, passwords) masked: the form that may
  // be written to a log.
  Talon::CParam Redacted() const;
  const Talon::CParam& Tree() const { return m_cache; }

 private:
  bool m_changed = false;
  Talon::CParam m_cache;  // label -> instance -> {"value": text, "changed": bool}
  std::set<std::string> m_changedInsts;
};

// Writes the cache for logging (secrets masked).
std::ostream& operator<<(std::ostream& out, const VarCache& cache);
