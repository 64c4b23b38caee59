/*
 * Keeps a duplicate-free list of handlers it does not own and fans operations out to them.
 */
#include "link/CommBus.h"

#include <algorithm>

bool CommBus::RegisterOpHandler(iCommOpHandler* h)
{
    if (h == nullptr || std::find(m_handlers.begin(), m_handlers.end(), h) != m_handlers.end()) return false;
    m_handlers.push_back(h);
    return true;
}

bool CommBus::UnregisterOpHandler(iCommOpHandler* h)
{
    auto it = std::find(m_handlers.begin(), m_handlers.end(), h);
    if (it == m_handlers.end()) return false;
    m_handlers.erase(it);
    return true;
}

bool CommBus::SendOpToHandlers(XP::CSharedPtr<SsOp> op)
{
    // Handlers must not register or unregister from inside this call, as that could invalidate the
    // loop's iterators.
    for (iCommOpHandler* h : m_handlers) h->HandleCommOp(op);
    return true;
}
