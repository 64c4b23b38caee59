// Registrations of SdiMsgs.h.
#include "SdiMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the SDI input's lock-loss builder under its event-log key.
Talon::CTalonFunctorCreator<SdiInputLockLossMsgBuilder> sdiinputInputLossCond("kestrel.logmsg.sdiinputInputLossCond");

}  // namespace
