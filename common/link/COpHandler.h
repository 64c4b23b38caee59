// Ready-made receiver that queues every operation for a thread of the owner's.
// Runs on the link's "UART Px" thread; the queue (not owned) has its own lock.
#pragma once

#include "CMsgQ.h"
#include "link/iCommOpHandler.h"

class COpHandler : public iCommOpHandler
{
public:
    explicit COpHandler(XP::CMsgQ<XP::CSharedPtr<SsOp>>* queue) : m_queue(queue) {}
    ~COpHandler() override = default;
    void HandleCommOp(XP::CSharedPtr<SsOp> op) override;

private:
    XP::CMsgQ<XP::CSharedPtr<SsOp>>* m_queue;
};
