// Registrations of VsbMsgs.h.
#include "VsbMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the four RF input builders, for lock, transport-stream sync, signal level and MER,
// each under its own key. Their texts are constants in the header, so no data is read.
Talon::CTalonFunctorCreator<CVsbInputRfLockLostMsgBuilder> vsbinputRfLockLostCond("kestrel.logmsg.vsbinputRfLockLostCond");
Talon::CTalonFunctorCreator<CVsbInputTsSyncLossMsgBuilder> vsbinputTsSyncLossCond("kestrel.logmsg.vsbinputTsSyncLossCond");
Talon::CTalonFunctorCreator<CVsbInputLowLevelMsgBuilder> vsbinputLowLevelCond("kestrel.logmsg.vsbinputLowLevelCond");
Talon::CTalonFunctorCreator<CVsbInputLowMerMsgBuilder> vsbinputLowMerCond("kestrel.logmsg.vsbinputLowMerCond");

}  // namespace
