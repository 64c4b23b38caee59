// Messages of the HLS input.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(HlsReceiveTsSyncLossErrMsgBuilder, "TS Sync Loss OK", "TS Sync Loss Error");
// "HLS Receive Connection Error: " and the text of hlsrxConnectionState from the rule's data.
KESTREL_MSG_BUILDER(HlsReceiveConnectionErrMsgBuilder);
KESTREL_TWO_STATE_MSG_BUILDER(HlsReceiveRateExceedErrMsgBuilder, "HLS Receive Rate OK", "HLS Receive Rate Exceed 20M");
