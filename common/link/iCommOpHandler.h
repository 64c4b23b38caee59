// Receiver of link operations; called on the link's "UART Px" thread for every operation.
#pragma once

#include "CSharedPtr.h"
#include "CUncopyable.h"
#include "link/SsOp.h"

class iCommOpHandler : private XP::CUncopyable
{
public:
    virtual ~iCommOpHandler() = default;
    virtual void HandleCommOp(XP::CSharedPtr<SsOp> op) = 0;
};
