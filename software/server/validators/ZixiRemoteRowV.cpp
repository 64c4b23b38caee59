/*
 * Limits which rows of the Zixi input's remote list can be written, judging the instance of the
 * operation and not its value.
 */
#include "ZixiRemoteRowV.h"

#include <string>

#include "talon/COid.h"
#include "talon/COpS.h"
#include "talon/CValidatorCreator.h"

namespace {
Talon::CConcreteValidatorCreator<ZixiRemoteRowV> s_zixiRemoteRow("kestrel.validators.zixiremoterow");
}  // namespace

unsigned ZixiRemoteRowV::RowOf(const std::string& instance) {
  const size_t dot = instance.rfind('.');
  const std::string last = dot == std::string::npos ? instance : instance.substr(dot + 1);
  // One digit is enough while MAX_ROW is below 10. Instance ".1.3" gives row 3; ".1.10" and
  // ".1.08" give 0.
  if (last.empty() || last.size() > 1 || last[0] < '1' || last[0] > '0' + static_cast<char>(MAX_ROW)) return 0;
  return static_cast<unsigned>(last[0] - '0');
}

Talon::CRet ZixiRemoteRowV::ValidateOp(Talon::COpS& op, Talon::CTxnS&, const Talon::CParam&,
                                       const Talon::CDataEngine&) const {
  Talon::CRet ret(true);
  if (RowOf(op.Inst().OidStr()) == 0) {
    ret.Success(false);
    ret.Msg("Zixi input remotes are rows 1 to 8");
  }
  return ret;
}
