// Messages of the input selection.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(InputNotPresentMsgBuilder, "Transport Stream Present", "Transport Stream Not Present");
// "Backup Input Active: ", the label of the input-source row that is the primary source, " has failed".
KESTREL_MSG_BUILDER(InputBackupInputActiveMsgBuilder);
