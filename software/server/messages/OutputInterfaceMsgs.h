// Messages of the stream outputs.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(NetworkAdapterDroppedPacketMsgBuilder, "Packets Dropped - Cleared", "Packets Dropped");
KESTREL_TWO_STATE_MSG_BUILDER(COutputNicLinkLossMsgBuilder, "Link Loss OK", "Link Loss Error");
// "<output label> is compatible with <input label> input" (or "is incompatible with").
KESTREL_MSG_BUILDER(COutputSrcErrMsgBuilder);
