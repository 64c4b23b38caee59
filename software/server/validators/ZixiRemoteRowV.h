// "kestrel.validators.zixiremoterow": a write of a Zixi input remote (host or port) names a
// row 1 to 8 of its list; any other row number is refused, so a client cannot make the
// input grow its remote list without bound. Stateless.
#pragma once

#include "talon/CValidator.h"

class ZixiRemoteRowV : public Talon::CValidator {
 public:
  static constexpr unsigned MAX_ROW = 8;
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;
  // The row number of an instance (its last component), 0 when it is no number 1 to MAX_ROW.
  static unsigned RowOf(const std::string& instance);
};
