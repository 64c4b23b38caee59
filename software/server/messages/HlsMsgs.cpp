// Messages of the HLS input (see HlsMsgs.h).
#include "HlsMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Ties the HLS input's condition names to their builders and writes the connection message, whose
// error text depends on a state number. That number comes from the rule's params, not from the
// engine, and is turned into words by a table.
std::string GetConnectionStateString(uint32_t state) {
  // Position is the state number: index 2 is "Connecting", so a new text inserted in the middle
  // would shift the later ones.
  static constexpr const char* kTexts[] = {"Invalid",           "Unable To Process HLS Input", "Connecting",
                                           "Parse Profile Fail", "No Profile Selected",         "Profile Not Found",
                                           "Reading",           "End Of Reading"};
  return Msg::ValueText(state, kTexts);
}

Talon::CTalonFunctorCreator<HlsReceiveTsSyncLossErrMsgBuilder> hlsrxTsSyncLossErrCond("kestrel.logmsg.hlsrxTsSyncLossErrCond");
Talon::CTalonFunctorCreator<HlsReceiveConnectionErrMsgBuilder> hlsrxConnectionErrCond("kestrel.logmsg.hlsrxConnectionErrCond");
Talon::CTalonFunctorCreator<HlsReceiveRateExceedErrMsgBuilder> hlsrxRateExceedErrCond("kestrel.logmsg.hlsrxRateExceedErrCond");

}  // namespace

Talon::CRet HlsReceiveConnectionErrMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine&) {
  const uint32_t state = Msg::FirstContextValue(params, "hlsrxConnectionState");
  return Msg::TwoState(params, "HLS Receive Connection OK",
                       [&] { return "HLS Receive Connection Error: " + GetConnectionStateString(state); });
}
