// Messages of the SRT input (see SrtMsgs.h).
#include "SrtMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the SRT input's builders and turns the numeric connection and decryption states into
// words. The numbers come from the rule's data in the event, so nothing here reads the data
// engine. The connection builder hands the two text functions to the shared algorithm, which
// chooses between them by the error value.
std::string GetConnectionStateString(uint32_t state) { return Msg::ValueText(state, Msg::kConnectionStates); }
std::string GetConnectionErrorString(uint32_t error) { return Msg::ValueText(error, Msg::kConnectionErrors); }
std::string GetDecryptionStateString(uint32_t state) {
  // The order is the numbering, starting at 1: 1 gives "Unsecured", 5 "Wrong Passphrase", and 0 or
  // 6 "Unknown". A new text goes at the end, or the later values change meaning.
  static constexpr const char* kTexts[] = {"Unsecured", "Securing", "Secured", "No Passphrase", "Wrong Passphrase"};
  return Msg::ValueText(state, kTexts);
}

Talon::CTalonFunctorCreator<SrtReceiveTsSyncLossErrMsgBuilder> srtinputTsSyncLossErrCond(
    "kestrel.logmsg.srtinputTsSyncLossErrCond");
Talon::CTalonFunctorCreator<SrtInputNakErrMsgBuilder> srtinputNakErrCond("kestrel.logmsg.srtinputNakErrCond");
Talon::CTalonFunctorCreator<SrtReceiveLostPacketsErrMsgBuilder> srtinputLostPacketsErrCond(
    "kestrel.logmsg.srtinputLostPacketsErrCond");
Talon::CTalonFunctorCreator<SrtReceiveUncorrectedPacketsErrMsgBuilder> srtinputUncorrectedPacketsErrCond(
    "kestrel.logmsg.srtinputUncorrectedPacketsErrCond");
Talon::CTalonFunctorCreator<SrtReceiveDecryptionErrMsgBuilder> srtinputDecryptionErrCond(
    "kestrel.logmsg.srtinputDecryptionErrCond");
Talon::CTalonFunctorCreator<SrtInputConnectionErrMsgBuilder> srtinputConnectionErrCond(
    "kestrel.logmsg.srtinputConnectionErrCond");
Talon::CTalonFunctorCreator<SrtInputRateExceedErrMsgBuilder> srtinputRateExceedErrCond(
    "kestrel.logmsg.srtinputRateExceedErrCond");

}  // namespace

Talon::CRet SrtReceiveDecryptionErrMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  // An absent state reads as 0 and is worded "Unknown" if the condition is raised; a cleared one
  // ignores it.
  const uint32_t state = Msg::FirstContextValue(params, "srtinputDecryptionState");
  return Msg::TwoState(params, "SRT Receive Decryption OK",
                       [&] { return "SRT Receive Decryption Error: " + GetDecryptionStateString(state); });
}

Talon::CRet SrtInputConnectionErrMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  // With error 1 and state 2 the raised text ends in "Connecting"; with error 4 it ends in "The
  // remote stream rejected the connection."
  return Msg::ConnectionMsg(params, "SRT Receive Connection OK", "SRT Receive Connection Error: ",
                            "srtinputConnectionError", "srtinputConnectionState", GetConnectionErrorString,
                            GetConnectionStateString);
}
