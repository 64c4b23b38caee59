/*
 * Refuses a value that is not a plain decimal format id, then reads that format's availability row
 * and refuses again when the row is missing or, for the second output, not true. The result starts
 * as a refusal and turns to success only at the end, and the refusals share one message.
 */
#include "CManualFormatV.h"

#include "ValidatorSupport.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CValidatorCreator.h"

namespace {
Talon::CConcreteValidatorCreator<CManualFormatV> s_manualFormat("kestrel.manualFormat");
constexpr const char* kNotAvailable = "The format requested is not available";
}  // namespace

Talon::CRet CManualFormatV::ValidateOp(Talon::COpS& op, Talon::CTxnS&, const Talon::CParam&,
                                       const Talon::CDataEngine& engine) const {
  Talon::CRet ret(false);
  const std::string format = op.Value().ToString("");
  // The id goes into a read pattern: anything but a plain number could widen the match.
  if (!ValidatorSupport::IsCanonicalUInt32(format)) {
    ret.Msg(kNotAvailable);
    return ret;
  }
  // Format 12 gives .1.12, used both to build the read request and as the key looked up in the
  // answer.
  const std::string inst = ".1." + format;
  Talon::CRet read = engine.GetVars(Talon::DB_AUTH_USER, ValidatorSupport::Request({"formatSecondVidOutputAvail" + inst}));
  const Talon::CParam& rows = read.Val()["formatSecondVidOutputAvail"];
  if (!read.Success() || !rows.KeyExists(inst)) {
    ret.Success(false);
    ret.Msg(kNotAvailable);
    return ret;
  }
  if (op.Inst().GetDigitR(0) == 2 && !rows[inst].ToBool(false)) {
    ret.Success(false);
    ret.Msg(kNotAvailable);
    return ret;
  }
  ret.Success(true);
  return ret;
}
