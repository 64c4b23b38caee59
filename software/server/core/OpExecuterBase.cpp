/*
 * Records each write in the cache before HandleOps sees it, and later hands the derived object the
 * whole cache at once.
 */
#include "OpExecuterBase.h"

#include "talon/COpS.h"

void OpExecuterBase::ExecuteOp(Talon::COpS& op, Talon::CTxnS& txn, Talon::CServerDataEngine& engine) {
  m_cache.SetValue(op.Label(), op.Inst().OidStr(), op.Value().ToString(""));
  HandleOps(op, txn, engine);
}

void OpExecuterBase::ApplySettings() {
  if (!m_cache.HasChanged()) return;
  DoApplySettings(m_cache);
  // Cleared after DoApplySettings, which can therefore still ask the cache what changed.
  m_cache.ClearChangedFlags();
}

void OpExecuterBase::RemoveFromCache(const std::string& label, const std::string& instance) {
  m_cache.RemoveFromCache(label, instance);
}

void OpExecuterBase::HandleOps(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) {}
