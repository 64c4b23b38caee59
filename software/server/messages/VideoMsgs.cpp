// Registrations of VideoMsgs.h.
#include "VideoMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the video builders for decoding, automatic output format and unsupported input, each
// under its own key; the texts are constants in the header, so no Execute is written here.
Talon::CTalonFunctorCreator<CVideoNotDecodingMsgBuilder> videooutputNotDecodingCond("kestrel.logmsg.videooutputNotDecodingCond");
Talon::CTalonFunctorCreator<CVideoAutoVideoFormatErrorMsgBuilder> videooutputAutoVideoFormatCond("kestrel.logmsg.videooutputAutoVideoFormatCond");
Talon::CTalonFunctorCreator<CVideoProfileLevelUnsupportedMsgBuilder> videoInputUnsupportedCond("kestrel.logmsg.videoInputUnsupportedCond");

}  // namespace
