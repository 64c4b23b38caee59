// Event sources.
#include "CEventSource.h"

#include <algorithm>

// Keeps a plain list of handler pointers and calls them synchronously, in the raising thread,
// skipping null entries.
bool CEventSource::RegisterEventHandler(CEventHandler* handler) {
  m_Handlers.push_back(handler);
  return true;
}

// Removes every entry of the handler: [A, B, A] without A becomes [B]. False means it was not
// registered.
bool CEventSource::DeregisterEventHandler(CEventHandler* handler) {
  size_t before = m_Handlers.size();
  m_Handlers.erase(std::remove(m_Handlers.begin(), m_Handlers.end(), handler), m_Handlers.end());
  return m_Handlers.size() != before;
}

bool CEventSource::RaiseEvent(int event, void* first, void* second) {
  for (CEventHandler* h : m_Handlers)
    if (h) h->OnEvent(event, first, second);
  return true;
}
