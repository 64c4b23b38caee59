// Messages of the video decoding and output.
#pragma once

#include "MsgBuilder.h"

// Defines three video builders with constant texts: the first text is given when the condition
// clears, the second when raised.
KESTREL_TWO_STATE_MSG_BUILDER(CVideoNotDecodingMsgBuilder, "Video Decoding", "Video Not Decoding");
KESTREL_TWO_STATE_MSG_BUILDER(CVideoAutoVideoFormatErrorMsgBuilder, "Video Output Auto Format OK", "Video Output Auto Format Error");
KESTREL_TWO_STATE_MSG_BUILDER(CVideoProfileLevelUnsupportedMsgBuilder, "Input Video Supported", "Input Video Unsupported");
