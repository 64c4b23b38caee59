// Abstract link endpoint: a send operation and the list of operation handlers.
// The handler list is not locked: register handlers before the link starts or while it is
// idle; SendOpToHandlers runs on the receiving thread.
#pragma once

#include <vector>

#include "CSharedPtr.h"
#include "link/SsOp.h"
#include "link/iCommOpHandler.h"

class CommBus
{
public:
    virtual ~CommBus() = default;
    virtual bool SendOperation(SsOp& op) = 0;
    // False while the endpoint has no open line: a send would fail again at once, so a
    // sender need not pause and retry.
    virtual bool IsOpen() const { return true; }
    // False when h is already registered.
    virtual bool RegisterOpHandler(iCommOpHandler* h);
    // False when h is not registered.
    virtual bool UnregisterOpHandler(iCommOpHandler* h);
    // Every handler, in registration order, each with its own reference; true.
    virtual bool SendOpToHandlers(XP::CSharedPtr<SsOp> op);

protected:
    std::vector<iCommOpHandler*> m_handlers;
};
