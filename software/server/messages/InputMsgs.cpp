// Messages of the input selection (see InputMsgs.h).
#include "InputMsgs.h"

#include "talon/CTalonFunctorFactory.h"

namespace {

// Ties two input conditions to their builders and composes the message that names the failed
// primary source. The label is not in the rule's params: it is looked up in the engine's data when
// the error text is built.
Talon::CTalonFunctorCreator<InputNotPresentMsgBuilder> inputNotPresentCond("kestrel.logmsg.inputNotPresentCond");
Talon::CTalonFunctorCreator<InputBackupInputActiveMsgBuilder> inputBackupInputActiveCond(
    "kestrel.logmsg.inputBackupInputActiveCond");

// The label of the row whose id, as ".<id>", is the primary source's object id.
std::string PrimaryLabel(Talon::CDataEngine& engine) {
  Talon::CParam specs(Talon::PARAM_LIST);
  specs.AddParam("inputsrcId.%");
  specs.AddParam("inputsrcLabel.%");
  specs.AddParam("inputPrimarySrc.0");
  // One read brings the ids, the labels and the primary's object id together.
  const Talon::CParam reply = Msg::ReadList(engine, specs);
  const std::string primary = reply["inputPrimarySrc"][".0"].ToString();
  const Talon::CParam& ids = reply["inputsrcId"];
  std::string label;
  for (size_t i = 0; i < ids.Length(); ++i) {
    // Row id 2 becomes ".2" and matches a primary of ".2"; the id's key then picks the label of
    // the same row. Without a match the label stays empty.
    if ("." + ids[i].ToString() == primary) label = reply["inputsrcLabel"][ids.GetKey(i)].ToString();
  }
  return label;
}

}  // namespace

Talon::CRet InputBackupInputActiveMsgBuilder::Execute(const Talon::CParam& params, Talon::CDataEngine& engine) {
  return Msg::TwoState(params, "Primary Input Active",
                       [&] { return "Backup Input Active: " + PrimaryLabel(engine) + " has failed"; });
}
