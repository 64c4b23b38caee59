// Registrations of SelectedAudioMsgs.h (before the service selection's, whose builder for
// the same key is never used).
#include "SelectedAudioMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

Talon::CTalonFunctorCreator<SelelectedAudioPidNotPresentMsgBuilder> selectedaudioAudioPidNotPresentCond(
    "kestrel.logmsg.selectedaudioAudioPidNotPresentCond");

}  // namespace
