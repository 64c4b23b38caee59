// OpExecuterBase: the two-phase settings model of a control object. A client write is
// only recorded in the object's VarCache (and HandleOps may act on it at once); when the
// transaction ends, the transaction applier calls ApplySettings, which hands the whole
// cache to DoApplySettings once, if anything changed, and clears the changed marks.
//
// Threads: ExecuteOp on the framework's request threads, ApplySettings on the thread that
// reports the end of the transaction; the framework never runs the two at once for one
// object, so the cache needs no lock.
#pragma once

#include <string>

#include "VarCache.h"
#include "talon/ITalonHandler.h"

namespace Talon {
class COpS;
class CTxnS;
class CServerDataEngine;
}  // namespace Talon

class OpExecuterBase : public Talon::ITalonHandler {
 public:
  OpExecuterBase() = default;
  OpExecuterBase(const OpExecuterBase&) = default;
  OpExecuterBase& operator=(const OpExecuterBase&) = default;
  ~OpExecuterBase() override = default;

  // Records the write (label, instance text, value text), then HandleOps.
  void ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) override;

  // DoApplySettings once when the cache holds a change, then clears the changed marks.
  void ApplySettings();
  void RemoveFromCache(const std::string& label, const std::string& instance);

  const VarCache& Cache() const { return m_cache; }

 protected:
  virtual void DoApplySettings(const VarCache& cache) = 0;
  // Acts on one write at once; nothing by default.
  virtual void HandleOps(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine);

 private:
  VarCache m_cache;
};
