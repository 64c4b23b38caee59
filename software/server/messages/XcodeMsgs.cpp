// Registrations of XcodeMsgs.h.
#include "XcodeMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the four transcoding builders, one for each pairing of video or audio with source or
// process, so each failure is raised and cleared under its own key. The texts are constants in the
// header.
Talon::CTalonFunctorCreator<XcodeVideoSourceErrMsgBuilder> xcodemanagerVideoSourceErrCond("kestrel.logmsg.xcodemanagerVideoSourceErrCond");
Talon::CTalonFunctorCreator<XcodeAudioSourceErrMsgBuilder> xcodemanagerAudioSourceErrCond("kestrel.logmsg.xcodemanagerAudioSourceErrCond");
Talon::CTalonFunctorCreator<XcodeVideoProcessErrMsgBuilder> xcodemanagerVideoProcessErrCond("kestrel.logmsg.xcodemanagerVideoProcessErrCond");
Talon::CTalonFunctorCreator<XcodeAudioProcessErrMsgBuilder> xcodemanagerAudioProcessErrCond("kestrel.logmsg.xcodemanagerAudioProcessErrCond");

}  // namespace
