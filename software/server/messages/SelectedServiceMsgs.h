// Messages of the selected service's video and PCR PIDs.
#pragma once

#include "MsgBuilder.h"

KESTREL_PID_MSG_BUILDER(SelectedServiceVideoPidNotPresentMsgBuilder, "Selected Video Pid Present",
                        "Selected Video Pid Not Present: PID ", "selectedserviceVideoPid");
KESTREL_PID_MSG_BUILDER(SelelectedServicePcrPidNotPresentMsgBuilder, "Selected Pcr Pid Present",
                        "Selected Pcr Pid Not Present: PID ", "selectedservicePcrPid");
