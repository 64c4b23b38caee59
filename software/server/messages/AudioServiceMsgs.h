// Messages of the audio decoding.
#pragma once

#include "MsgBuilder.h"

KESTREL_TWO_STATE_MSG_BUILDER(AudioServiceNotDecodingMsgBuilder, "Audio Decoding", "Audio Not Decoding");
