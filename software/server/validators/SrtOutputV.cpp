/*
 * Judges the SRT output settings as a transaction would leave them. A single read supplies the
 * values and the changes, and the walk then runs two checks on a changed instance: first the
 * remote address, then the call-mode rule. outputState is part of the request, so switching an
 * output on also triggers the check of settings stored earlier.
 */
#include "SrtOutputV.h"

#include "CIpAddress.h"
#include "ChangeWalk.h"
#include "SrtCallModeRule.h"
#include "ValidatorSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDataEngine.h"

Talon::CRet SrtOutputV::ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) {
  Talon::CParam changes;
  Talon::CRet read = image.GetVars(Talon::DB_AUTH_USER,
                                   ValidatorSupport::Request({"srtoutputCallMode.%", "srtoutputRemoteIpAddress.%",
                                                              "srtoutputRemotePort.%", "srtoutputLocalPort.%",
                                                              "srtoutputLocalPortMode.%", "outputState.%"}),
                                   changes);
  if (changes.IsNull()) return Talon::CRet(true);
  if (!read.Success()) return Talon::CRet(ValidatorSupport::kQueryFailed, false);
  const Talon::CParam& v = read.Val();
  return ChangeWalk::Walk(changes, [&v](const std::string& inst) -> std::string {
    XP::CIpAddress remote;  // text that does not parse leaves 0.0.0.0
    remote.SetIp(v["srtoutputRemoteIpAddress"][inst].ToString(""));
    if (!remote.IsUnicast())
      return "The remote IP configuration is invalid. Please set the address to a unicast address below 224.0.0.0";
    // The address check comes first, so an output that is off may keep mismatched ports but not a
    // multicast address such as 239.1.1.1.
    if (v["outputState"][inst].ToUInt32(0) != 1) return "";
    return SrtCallModeRule::Judge(v["srtoutputCallMode"][inst].ToUInt32(0), v["srtoutputRemotePort"][inst].ToUInt32(0),
                                  v["srtoutputLocalPort"][inst].ToUInt32(0),
                                  v["srtoutputLocalPortMode"][inst].ToUInt32(0));
  });
}
