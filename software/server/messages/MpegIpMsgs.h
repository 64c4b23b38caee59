// Messages of MPEG-over-IP reception and unicast transmission, the statistics entry of a
// counter reset, and the receive-details record that syslog lines of "mpegiprx…"
// conditions carry.
#pragma once

#include "MsgBuilder.h"

// "FEC uncorrect packet counter incremented by ", mpegiprxFecUncorrectedIncrease at the instance, ".".
KESTREL_MSG_BUILDER(CMpegIpRxFecErrorMsgBuilder);
KESTREL_TWO_STATE_MSG_BUILDER(CMpegIpRxRtpErrorMsgBuilder, "RTP Reception OK", "RTP Reception Error");
KESTREL_TWO_STATE_MSG_BUILDER(CMpegIpRxLossMsgBuilder, "IP Loss OK", "IP Loss Error");
KESTREL_TWO_STATE_MSG_BUILDER(CMpegIpRxLinkLossMsgBuilder, "Link Loss OK", "Link Loss Error");
KESTREL_TWO_STATE_MSG_BUILDER(CMpegIpRxTsSyncLossMsgBuilder, "TS Sync Loss OK", "TS Sync Loss Error");
KESTREL_TWO_STATE_MSG_BUILDER(CMpegIpTxUnicastRcvNotFoundMsgBuilder, "Unicast Receiver Found", "Unicast Receiver Not Found");
KESTREL_TWO_STATE_MSG_BUILDER(CMpegIpRxBitrateExceededErrorMsgBuilder, "Bitrate Exceeded OK", "Bitrate Exceeded Error");
// One-shot entry (whatever "newVal" holds) with the receive statistics from "extData".
KESTREL_MSG_BUILDER(CMpegIpRxCounterResetOccurredMsgBuilder);
// {"MpegIpRx": {destination, port, stream mode}, "MpegIpNic": {adapter address}} of the
// event's instance ("evtlogInst"); always succeeds.
KESTREL_MSG_BUILDER(CMpegIpRxSyslog);
KESTREL_TWO_STATE_MSG_BUILDER(MpegipRxRateExceedErrMsgBuilder, "MPEGIP Receive Rate OK", "MPEGIP Receive Rate Exceed 60M");
