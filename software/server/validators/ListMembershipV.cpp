/*
 * Reads the rows of the list named by the subclass and accepts the op's value when it equals the
 * last number of some row's key. The subclasses differ only in list and message, and each is
 * registered under its own validator name.
 */
#include "ListMembershipV.h"

#include "ValidatorSupport.h"
#include "talon/CDataEngine.h"
#include "talon/COpS.h"
#include "talon/CValidatorCreator.h"

namespace {
Talon::CConcreteValidatorCreator<FailoverTriggerV> s_failoverTrigger("vmx.failoverTrigger");
Talon::CConcreteValidatorCreator<RestoreTriggerV> s_restoreTrigger("vmx.restoreTrigger");
Talon::CConcreteValidatorCreator<OutputSrcV> s_outputSource("vmx.outputSource");
}  // namespace

Talon::CRet ListMembershipV::ValidateOp(Talon::COpS& op, Talon::CTxnS&, const Talon::CParam&,
                                        const Talon::CDataEngine& engine) const {
  Talon::CRet ret(false);
  Talon::CRet rows = engine.GetGroups(Talon::DB_AUTH_USER, ValidatorSupport::Request({m_list}), Talon::COid(".0"), 0);
  if (!rows.Val().KeyExists(m_list)) return ret;
  const int64_t value = op.Value().ToInt32(0);
  const Talon::CParam& list = rows.Val()[m_list];
  for (size_t i = 0; i < list.Length(); ++i) {
    // Both sides are 64 bits wide, so a value of -1 stays distinct from row number 4294967295.
    if (static_cast<int64_t>(Talon::COid(list.GetKey(i)).GetDigitR(0)) == value) {
      ret.Success(true);
      return ret;
    }
  }
  ret.Msg(m_message);
  return ret;
}
