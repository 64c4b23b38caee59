// Messages of the 8VSB/QAM input. The RF lock's OK text is "RF Lock Lost Recovered".
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(CVsbInputRfLockLostMsgBuilder, "RF Lock Lost Recovered", "RF Lock Lost Error");
KESTREL_TWO_STATE_MSG_BUILDER(CVsbInputTsSyncLossMsgBuilder, "TS Sync Loss OK", "TS Sync Loss Error");
KESTREL_TWO_STATE_MSG_BUILDER(CVsbInputLowLevelMsgBuilder, "Low Level OK", "Low Level Error");
KESTREL_TWO_STATE_MSG_BUILDER(CVsbInputLowMerMsgBuilder, "Low MER OK", "Low MER Error");
