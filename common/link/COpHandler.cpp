#include "link/COpHandler.h"

void COpHandler::HandleCommOp(XP::CSharedPtr<SsOp> op)
{
    // The handler interface returns nothing; a queue with a limit drops what it refuses.
    if (m_queue != nullptr) m_queue->Enqueue(op);
}
