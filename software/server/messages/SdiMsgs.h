// Messages of the SDI input.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(SdiInputLockLossMsgBuilder, "SDI Input Lock Loss OK", "SDI Input Lock Loss Error");
