// Messages of the transcoding manager (the video process says "in Xcode", the others "for Xcode").
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(XcodeVideoSourceErrMsgBuilder, "Video Source for Xcode OK", "Video Source for Xcode Error");
KESTREL_TWO_STATE_MSG_BUILDER(XcodeAudioSourceErrMsgBuilder, "Audio Source for Xcode OK", "Audio Source for Xcode Error");
KESTREL_TWO_STATE_MSG_BUILDER(XcodeVideoProcessErrMsgBuilder, "Video Process in Xcode OK", "Video Process in Xcode Error");
KESTREL_TWO_STATE_MSG_BUILDER(XcodeAudioProcessErrMsgBuilder, "Audio Process for Xcode OK", "Audio Process for Xcode Error");
