// Registrations of RtmpMsgs.h.
#include "RtmpMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the RTMP input's receive-rate builder under its event-log key.
Talon::CTalonFunctorCreator<RtmpInputRateExceedErrMsgBuilder> rtmpinputRateExceedErrCond("kestrel.logmsg.rtmpinputRateExceedErrCond");

}  // namespace
