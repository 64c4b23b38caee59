// Messages of the selected audio stream.
#pragma once

#include "MsgBuilder.h"

KESTREL_PID_MSG_BUILDER(SelelectedAudioPidNotPresentMsgBuilder, "Selected Audio Pid Present",
                        "Selected Audio Pid Not Present: PID ", "selectedaudioPid");
