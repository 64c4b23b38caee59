/*
 * Keeps a set of control objects and has each apply its cached settings when a transaction ends.
 */
#include "TxnExecuter.h"

#include "OpExecuterBase.h"

bool TxnExecuter::AddOpExecuter(OpExecuterBase& executer) {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  return m_executers.insert(&executer).second;
}

void TxnExecuter::ApplySettings() {
  // Held through the whole pass, so a Clear from another thread waits until the last object is
  // done.
  std::lock_guard<std::recursive_mutex> g(m_lock);
  for (OpExecuterBase* e : m_executers) e->ApplySettings();
}

void TxnExecuter::HandleTalonEvent(Talon::TalonEvent_e event) {
  if (static_cast<int>(event) == 7) ApplySettings();
}

void TxnExecuter::Clear() {
  std::lock_guard<std::recursive_mutex> g(m_lock);
  m_executers.clear();
}
