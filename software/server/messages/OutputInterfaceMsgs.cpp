// Messages of the stream outputs (see OutputInterfaceMsgs.h).
#include "OutputInterfaceMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Registers the stream outputs' builders and composes the compatibility text of the active input
// and the transmitted output. That builder reads both selections and both label columns at once,
// then joins them in memory.
Talon::CTalonFunctorCreator<NetworkAdapterDroppedPacketMsgBuilder> networkadapteroutputDroppedPacketCond(
    "kestrel.logmsg.networkadapteroutputDroppedPacketCond");
Talon::CTalonFunctorCreator<COutputNicLinkLossMsgBuilder> outputNicLinkLossCond("kestrel.logmsg.outputNicLinkLossCond");
Talon::CTalonFunctorCreator<COutputSrcErrMsgBuilder> outputSrcErrCond("kestrel.logmsg.outputSrcErrCond");

// The label of the row that the selection variable (instance 0) names by its id.
std::string SelectedLabel(const Talon::CParam& reply, const char* selection, const char* labels) {
  // The id becomes an instance by a leading dot: a selection of 3 looks up the label at ".3".
  return reply[labels]["." + reply[selection][".0"].ToString()].ToString();
}

}  // namespace

Talon::CRet COutputSrcErrMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine& engine) {
  Talon::CParam specs(Talon::PARAM_LIST);
  for (const char* spec : {"inputActiveSrc.0", "inputsrcLabel.%", "outputTransmitSrc.0", "outputsrcLabel.%"})
    specs.AddParam(spec);
  const Talon::CParam reply = Msg::ReadList(engine, specs);
  const std::string input = SelectedLabel(reply, "inputActiveSrc", "inputsrcLabel");
  const std::string output = SelectedLabel(reply, "outputTransmitSrc", "outputsrcLabel");
  // Both texts are built before "newVal" is examined, so the read above happens for every event,
  // even one that gives no entry.
  return Msg::TwoState(params, output + " is compatible with " + input + " input",
                       output + " is incompatible with " + input + " input");
}
