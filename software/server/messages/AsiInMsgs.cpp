// Registrations of AsiInMsgs.h.
#include "AsiInMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Constructed during static initialisation with its functor name; nothing here calls it.
Talon::CTalonFunctorCreator<AsiInputInputLossMsgBuilder> asiinputInputLossCond("kestrel.logmsg.asiinputInputLossCond");

}  // namespace
