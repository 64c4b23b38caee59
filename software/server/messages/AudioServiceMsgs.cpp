// Registrations of AudioServiceMsgs.h.
#include "AudioServiceMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// The string is the functor's name; the builder's texts are in the header.
Talon::CTalonFunctorCreator<AudioServiceNotDecodingMsgBuilder> audiosrvNotDecodingCond("kestrel.logmsg.audiosrvNotDecodingCond");

}  // namespace
