// Messages of the Zixi input. Its decryption builder is a plain two-state one.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(ZixiInputTsSyncLossErrMsgBuilder, "TS Sync Loss OK", "TS Sync Loss Error");
KESTREL_TWO_STATE_MSG_BUILDER(ZixiInputDroppedPacketsErrMsgBuilder, "Zixi Input Dropped Packets OK",
                              "Zixi Input Dropped Packets Error");
KESTREL_TWO_STATE_MSG_BUILDER(ZixiInputNotRecoveredPacketsErrMsgBuilder, "Zixi Input Not Recovered Packets OK",
                              "Zixi Input Not Recovered Packets Error");
KESTREL_TWO_STATE_MSG_BUILDER(ZixiInputDecryptionErrMsgBuilder, "Zixi Input Decryption OK", "Zixi Input Decryption Error");
// "Zixi Input Connection Error: " and the error text, or the state text when the error is "None".
KESTREL_MSG_BUILDER(ZixiInputConnectionErrMsgBuilder);
KESTREL_TWO_STATE_MSG_BUILDER(ZixiInputRateExceedErrMsgBuilder, "ZIXI Receive Rate OK", "ZIXI Receive Rate Exceed 30M");
