/*
 * Judges the SRT input settings as a transaction would leave them. One read yields both the
 * resulting values and the changes, and the walk applies the shared call-mode rule to the changed
 * instances.
 */
#include "SrtInputV.h"

#include "ChangeWalk.h"
#include "SrtCallModeRule.h"
#include "ValidatorSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDataEngine.h"

Talon::CRet SrtInputV::ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) {
  Talon::CParam changes;
  Talon::CRet read = image.GetVars(Talon::DB_AUTH_USER,
                                   ValidatorSupport::Request({"srtinputCallMode.%", "srtinputRemoteIpAddress.%",
                                                              "srtinputRemotePort.%", "srtinputLocalPort.%",
                                                              "srtinputLocalPortMode.%"}),
                                   changes);
  // Tested before the read result, so a transaction that touches none of these variables passes
  // even when the read failed.
  if (changes.IsNull()) return Talon::CRet(true);
  if (!read.Success()) return Talon::CRet(ValidatorSupport::kQueryFailed, false);
  const Talon::CParam& v = read.Val();
  return ChangeWalk::Walk(changes, [&v](const std::string& inst) {
    // Mode 3 with remote port 5000 and local port 5001 is refused.
    return SrtCallModeRule::Judge(v["srtinputCallMode"][inst].ToUInt32(0), v["srtinputRemotePort"][inst].ToUInt32(0),
                                  v["srtinputLocalPort"][inst].ToUInt32(0),
                                  v["srtinputLocalPortMode"][inst].ToUInt32(0));
  });
}
