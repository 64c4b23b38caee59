// TxnExecuter: applies, at the end of every framework transaction (event 7), the settings
// each registered control object cached during it. Objects are applied in the order of
// their identities (addresses), not of their registration.
//
// Shutdown: the owners of the registered objects call Clear() (or the server stops
// request handling) before the first of them is destroyed, so no transaction end reaches
// a destroyed object.
//
// Threads: registration during start-up only, before the framework listens; events on
// the framework thread that ends a transaction. m_lock guards the set so that Clear()
// from the shutdown thread and a transaction end cannot overlap.
#pragma once

#include <mutex>
#include <set>

#include "talon/ITalonHandler.h"

class OpExecuterBase;

class TxnExecuter : public Talon::ITalonHandler {
 public:
  TxnExecuter() = default;
  ~TxnExecuter() override = default;

  // True when added, false when it was already registered.
  bool AddOpExecuter(OpExecuterBase& executer);
  void ApplySettings();
  void HandleTalonEvent(Talon::TalonEvent_e event) override;
  // Forgets every object: later transaction ends apply nothing.
  void Clear();

 private:
  std::recursive_mutex m_lock;
  std::set<OpExecuterBase*> m_executers;
};
