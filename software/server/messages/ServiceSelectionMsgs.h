// Messages of the service selection: service lock, PID lock, the selected service's PIDs
// and the synchronisation of its streams. Three keys here were claimed first by the
// selected-audio and selected-service units; their builders below stay unused.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(CSrvLockNoServicesMsgBuilder, "Services Detected", "No Services Detected");
KESTREL_TWO_STATE_MSG_BUILDER(CSrvLockServiceNotFoundMsgBuilder, "Service Found", "Service Not Found");
KESTREL_PID_MSG_BUILDER(CSelelectedServicePcrPidMissingMsgBuilder, "Selected PCR Pid Present",
                        "Selected PCR Pid Not Present: PID ", "selectedservicePcrPid");
KESTREL_PID_MSG_BUILDER(CSelelectedServiceVideoPidMissingMsgBuilder, "Selected Video Pid Present",
                        "Selected Video Pid Not Present: PID ", "selectedserviceVideoPid");
KESTREL_PID_MSG_BUILDER(CSelelectedServiceAudioPidMissingMsgBuilder, "Selected Audio Pid Present",
                        "Selected Audio Pid Not Present: PID ", "selectedaudioPid");
KESTREL_PID_MSG_BUILDER(CSelelectedServiceScte35PidMissingMsgBuilder, "Selected SCTE35 Pid Present",
                        "Selected SCTE35 Pid Not Present: PID ", "selectedscte35Pid");
KESTREL_PID_MSG_BUILDER(CPidLockEsTypeVideoMismatchMsgBuilder, "ES Type Matched", "ES Type Mismatched for PID ",
                        "selectedserviceVideoPid");
KESTREL_PID_MSG_BUILDER(CPidLockEsTypeAudioMismatchMsgBuilder, "ES Type Matched", "ES Type Mismatched for PID ",
                        "selectedaudioPid");
// "<names> is|are Out of Sync": PCR alone, else video and each audio stream with its PID.
KESTREL_MSG_BUILDER(CSelelectedServiceEsSyncErrorMsgBuilder);
