// Messages of the ZLTP input (see ZltpMsgs.h).
#include "ZltpMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// This wrapper and the next each fix the lookup table, which leaves the one-argument form that
// ConnectionMsg takes for its two formatters.
std::string GetConnectionStateString(uint32_t state) { return Msg::ValueText(state, Msg::kConnectionStates); }
std::string GetConnectionErrorString(uint32_t error) { return Msg::ValueText(error, Msg::kConnectionErrors); }

// These namespace-scope objects are built before main and tie each builder to its key; nothing
// else in the file refers to them.
Talon::CTalonFunctorCreator<ZltpReceiveTsSyncLossErrMsgBuilder> zltpinputTsSyncLossErrCond(
    "kestrel.logmsg.zltpinputTsSyncLossErrCond");
Talon::CTalonFunctorCreator<ZltpReceiveLostPacketsErrMsgBuilder> zltpinputLostPacketsErrCond(
    "kestrel.logmsg.zltpinputLostPacketsErrCond");
Talon::CTalonFunctorCreator<ZltpInputConnectionErrMsgBuilder> zltpinputConnectionErrCond(
    "kestrel.logmsg.zltpinputConnectionErrCond");
Talon::CTalonFunctorCreator<ZltpInputRateExceedErrMsgBuilder> zltpinputRateExceedErrCond(
    "kestrel.logmsg.zltpinputRateExceedErrCond");

}  // namespace

Talon::CRet ZltpInputConnectionErrMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  // Labels and formatters both go error first, state second. Swapping just one pair would look up
  // an error number in the state table.
  return Msg::ConnectionMsg(params, "ZLTP Receive Connection OK", "ZLTP Receive Connection Error: ",
                            "zltpinputConnectionError", "zltpinputConnectionState", GetConnectionErrorString,
                            GetConnectionStateString);
}
