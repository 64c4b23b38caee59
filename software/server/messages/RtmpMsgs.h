// Messages of the RTMP input.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(RtmpInputRateExceedErrMsgBuilder, "RTMP Receive Rate OK", "RTMP Receive Rate Exceed 12M");
