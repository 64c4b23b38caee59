// Messages of the Zixi input (see ZixiMsgs.h).
#include "ZixiMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the Zixi input's builders and words its connection errors and states. Only the
// connection builder has an Execute here; it takes both numbers from the event's data and leaves
// the choice of text to the shared algorithm. The states use the shared table, the errors one of
// their own.
std::string GetConnectionStateString(uint32_t state) { return Msg::ValueText(state, Msg::kConnectionStates); }
std::string GetConnectionErrorString(uint32_t error) {
  // Numbered from 1 and not interchangeable with the shared error table: 3 is the missing host,
  // port or stream here but a disconnected stream there, where 5 is "Other".
  static constexpr const char* kTexts[] = {"None", "The discovery timeout duration has elapsed.",
                                           "The remote host, port, or stream ID is not found.",
                                           "The server failed to authorize the password.",
                                           "The remote stream has disconnected."};
  return Msg::ValueText(error, kTexts);
}

Talon::CTalonFunctorCreator<ZixiInputTsSyncLossErrMsgBuilder> zixiinputTsSyncLossErrCond(
    "kestrel.logmsg.zixiinputTsSyncLossErrCond");
Talon::CTalonFunctorCreator<ZixiInputDroppedPacketsErrMsgBuilder> zixiinputDroppedPacketsErrCond(
    "kestrel.logmsg.zixiinputDroppedPacketsErrCond");
Talon::CTalonFunctorCreator<ZixiInputNotRecoveredPacketsErrMsgBuilder> zixiinputNotRecoveredPacketsErrCond(
    "kestrel.logmsg.zixiinputNotRecoveredPacketsErrCond");
Talon::CTalonFunctorCreator<ZixiInputDecryptionErrMsgBuilder> zixiinputDecryptionErrCond(
    "kestrel.logmsg.zixiinputDecryptionErrCond");
Talon::CTalonFunctorCreator<ZixiInputConnectionErrMsgBuilder> zixiinputConnectionErrCond(
    "kestrel.logmsg.zixiinputConnectionErrCond");
Talon::CTalonFunctorCreator<ZixiInputRateExceedErrMsgBuilder> zixiinputRateExceedErrCond(
    "kestrel.logmsg.zixiinputRateExceedErrCond");

}  // namespace

Talon::CRet ZixiInputConnectionErrMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  // Error 1 with state 2 ends the raised text in "Connecting"; error 4 ends it in the password
  // message whatever the state.
  return Msg::ConnectionMsg(params, "Zixi Input Connection OK", "Zixi Input Connection Error: ",
                            "zixiinputConnectionError", "zixiinputConnectionState", GetConnectionErrorString,
                            GetConnectionStateString);
}
