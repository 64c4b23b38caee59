// Messages of the service selection (see ServiceSelectionMsgs.h).
#include "ServiceSelectionMsgs.h"

#include <vector>

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the builders for service lock, PID lock and missing PIDs, and composes the text that
// lists which streams are out of sync. The constant and PID texts come from macros in the header.
// The sync text mixes two sources: the status values come from the rule's data in the event, the
// audio PIDs from the data engine.
Talon::CTalonFunctorCreator<CSrvLockNoServicesMsgBuilder> servicelockNoServicesDetectedCond(
    "kestrel.logmsg.servicelockNoServicesDetectedCond");
Talon::CTalonFunctorCreator<CSrvLockServiceNotFoundMsgBuilder> servicelockServiceNotFoundCond(
    "kestrel.logmsg.servicelockServiceNotFoundCond");
// Taken already: these three creators stay out of the map.
Talon::CTalonFunctorCreator<CSelelectedServicePcrPidMissingMsgBuilder> selectedservicePcrPidNotPresentCond(
    "kestrel.logmsg.selectedservicePcrPidNotPresentCond");
Talon::CTalonFunctorCreator<CSelelectedServiceVideoPidMissingMsgBuilder> selectedserviceVideoPidNotPresentCond(
    "kestrel.logmsg.selectedserviceVideoPidNotPresentCond");
Talon::CTalonFunctorCreator<CSelelectedServiceAudioPidMissingMsgBuilder> selectedaudioAudioPidNotPresentCond(
    "kestrel.logmsg.selectedaudioAudioPidNotPresentCond");
Talon::CTalonFunctorCreator<CSelelectedServiceScte35PidMissingMsgBuilder> selectedscte35PidNotPresentCond(
    "kestrel.logmsg.selectedscte35PidNotPresentCond");
Talon::CTalonFunctorCreator<CPidLockEsTypeVideoMismatchMsgBuilder> pidlockEsTypeMismatchVideoCond(
    "kestrel.logmsg.pidlockEsTypeMismatchVideoCond");
Talon::CTalonFunctorCreator<CPidLockEsTypeAudioMismatchMsgBuilder> audiopidlockEsTypeMismatchAudioCond(
    "kestrel.logmsg.audiopidlockEsTypeMismatchAudioCond");
Talon::CTalonFunctorCreator<CSelelectedServiceEsSyncErrorMsgBuilder> selectedserviceEsSyncErrorCond(
    "kestrel.logmsg.selectedserviceEsSyncErrorCond");

const char* const kServiceInst = ".1.1";
const unsigned kAudioStreams = 8;
// An absent status reads as 0, which differs from this, so a stream the rule did not report is not
// listed.
const int32_t kOutOfSync = 1;

std::string OutOfSyncText(const Talon::CParam& params, Talon::CDataEngine& engine) {
  std::vector<std::string> names;
  // PCR out of sync hides the rest: video and audio are then neither checked nor named, and no PID
  // is read.
  if (Msg::ContextValueAt(params, "selectedservicePcrSyncStatus", kServiceInst) == kOutOfSync) {
    names.push_back("PCR");
  } else {
    if (Msg::ContextValueAt(params, "selectedserviceVideoSyncStatus", kServiceInst) == kOutOfSync)
      names.push_back("Video");
    for (unsigned i = 1; i <= kAudioStreams; ++i) {
      // Audio streams are numbered from 1 in the last component, so the loop covers ".1.1" to
      // ".1.8".
      const std::string inst = ".1." + std::to_string(i);
      const std::string pid = Msg::ReadOne(engine, "selectedaudioPid", inst);
      if (Msg::ContextValueAt(params, "selectedaudioSyncStatus", inst) == kOutOfSync)
        names.push_back("Audio with Pid " + pid);
    }
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + names[i];
  // Video with audio PID 257 gives "Video, Audio with Pid 257 are Out of Sync"; a single name
  // takes "is".
  return text + (names.size() >= 2 ? " are " : " is ") + "Out of Sync";
}

}  // namespace

Talon::CRet CSelelectedServiceEsSyncErrorMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine& engine) {
  return Msg::TwoState(params, "In Sync", [&] { return OutOfSyncText(params, engine); });
}
