// Messages of the ZLTP input.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(ZltpReceiveTsSyncLossErrMsgBuilder, "TS Sync Loss OK", "TS Sync Loss Error");
KESTREL_TWO_STATE_MSG_BUILDER(ZltpReceiveLostPacketsErrMsgBuilder, "ZLTP Receive Lost Packets OK",
                              "ZLTP Receive Lost Packets Error");
// "ZLTP Receive Connection Error: " and the error text, or the state text when the error is "None".
KESTREL_MSG_BUILDER(ZltpInputConnectionErrMsgBuilder);
KESTREL_TWO_STATE_MSG_BUILDER(ZltpInputRateExceedErrMsgBuilder, "ZLTP Receive Rate OK", "ZLTP Receive Rate Exceed 30M");
