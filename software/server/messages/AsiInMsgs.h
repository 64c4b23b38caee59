// Messages of the ASI input.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(AsiInputInputLossMsgBuilder, "ASI Input Lock Loss OK", "ASI Input Lock Loss Error");
