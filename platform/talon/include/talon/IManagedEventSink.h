// IManagedEventSink: receives changes of the variables it subscribed to
// (CServerDataEngine::SubscribeVar).
//
// HandleEvent runs synchronously on the thread that wrote the value, and only when the
// value changed. Deliveries to one object never overlap each other nor that object's
// ITalonHandler calls (see ITalonHandler.h); no engine lock other than that per-object,
// re-entrant one is held while a sink runs. So a sink MAY read and write variables
// (UpdateVar, even of variables it subscribed to: the nested delivery runs at once on the
// same thread) and MAY block (sleep, wait for hardware).
//
// A sink MUST NOT wait for another thread that itself delivers to the same object (for
// example: join or wait on a thread that writes a variable this object subscribed to, or
// that runs a transaction on this object): that thread waits for this delivery to end and
// both stop. The same holds across objects in a cycle (A's sink waits for a thread
// delivering to B while B's sink waits for one delivering to A). Running a client
// transaction (ExecuteTxn, SendOp) from a sink is such a wait too when another thread's
// transaction is in progress: transactions run one at a time and that one may be about
// to deliver to this object. Publish with UpdateVar instead.
//
// Serialization is per most-derived object: derive the control object from both
// ITalonHandler and IManagedEventSink (as the control objects do) to have its writes and its
// change events share one lock; a sink that is a separate member object is another
// object and may run at the same time as its owner's ExecuteOp.
//
// Destroying a sink removes all its subscriptions from every engine; a sink destroyed
// while another thread delivers to it is the owner's fault, so unsubscribe (or stop
// the writers) in the derived destructor.
#pragma once

#include <string>

#include "talon/COid.h"
#include "talon/CParam.h"

namespace Talon {

class IManagedEventSink {
 public:
  explicit IManagedEventSink(const std::string& name = "<CNotSet>") : m_name(name) {}
  IManagedEventSink(const IManagedEventSink&) = default;
  IManagedEventSink& operator=(const IManagedEventSink&) = default;
  virtual ~IManagedEventSink();

  const std::string& GetName() const { return m_name; }
  const std::string& Name() const { return m_name; }

  // label and instance of the variable, its old and new value as text; extra is the
  // parameter the writer passed (for client writes {"user": name}).
  virtual void HandleEvent(const std::string& label, const COid& inst, const std::string& oldVal,
                           const std::string& newVal, const CParam& extra) = 0;

 private:
  std::string m_name;
};

}  // namespace Talon
