/*
 * Applies the shared IGMP row rule to one receive: the prefix cut from the op's instance limits
 * the read, and the same prefix then limits which created rows are counted.
 */
#include "MpegIpIgmpV.h"

#include "IgmpRowRule.h"
#include "ValidatorSupport.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CValidatorCreator.h"

namespace {
Talon::CConcreteValidatorCreator<MpegIpIgmpV> s_igmpPerReceive("kestrel.igmpRowStatus");
}

Talon::CRet MpegIpIgmpV::ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam&,
                                    const Talon::CDataEngine& engine) const {
  // The receive is identified by the numbers before the row's last six.
  const size_t digits = op.Inst().DigitCount();
  // With eight numbers the first two form the prefix; with six or fewer it stays empty and the
  // whole label is counted.
  const std::string prefix = digits > 6 ? op.Inst().OidSubStrL(digits - 6) : std::string();
  Talon::CRet rows = engine.GetVars(Talon::DB_AUTH_USER, ValidatorSupport::Request({op.Label() + prefix + ".%"}));
  return IgmpRowRule::Judge(op, txn, rows.Val(), op.Label(), prefix,
                            "Unit supports a maximum of 64 IGMP addresses per receive.");
}
