// Raises numbered events to the handlers registered with it, in registration order
// (handlers are not owned; one may stand more than once).
// Threads: one thread registers, deregisters and raises; no lock. A handler must not
// change the registrations of its source from within OnEvent.
#pragma once

#include "CEventHandler.h"

#include <vector>

class CEventSource {
 public:
  virtual ~CEventSource() {}
  virtual bool RegisterEventHandler(CEventHandler* handler);
  virtual bool DeregisterEventHandler(CEventHandler* handler);

  bool RaiseEvent(int event, void* first, void* second);
  bool HasSubscribers() const { return !m_Handlers.empty(); }
  void ClearSubscribers() { m_Handlers.clear(); }

 private:
  std::vector<CEventHandler*> m_Handlers;
};
