// Messages of the SRT input.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(SrtReceiveTsSyncLossErrMsgBuilder, "TS Sync Loss OK", "TS Sync Loss Error");
KESTREL_TWO_STATE_MSG_BUILDER(SrtInputNakErrMsgBuilder, "SRT Receive NAK Received OK", "SRT Receive NAK Received Error");
KESTREL_TWO_STATE_MSG_BUILDER(SrtReceiveLostPacketsErrMsgBuilder, "SRT Receive Lost Packets OK",
                              "SRT Receive Lost Packets Error");
KESTREL_TWO_STATE_MSG_BUILDER(SrtReceiveUncorrectedPacketsErrMsgBuilder, "SRT Receive Uncorrected Packets OK",
                              "SRT Receive Uncorrected Packets Error");
// "SRT Receive Decryption Error: " and the text of srtinputDecryptionState.
KESTREL_MSG_BUILDER(SrtReceiveDecryptionErrMsgBuilder);
// "SRT Receive Connection Error: " and the error text, or the state text when the error is "None".
KESTREL_MSG_BUILDER(SrtInputConnectionErrMsgBuilder);
KESTREL_TWO_STATE_MSG_BUILDER(SrtInputRateExceedErrMsgBuilder, "SRT Receive Rate OK", "SRT Receive Rate Exceed 30M");
