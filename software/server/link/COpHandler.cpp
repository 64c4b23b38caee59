/*
 * Passes the operation to the queue; without a queue it returns false.
 */
#include "COpHandler.h"

bool COpHandler::HandleCommOp(XP::CSharedPtr<SsOp> op) { return m_queue != nullptr && m_queue->Enqueue(op); }
