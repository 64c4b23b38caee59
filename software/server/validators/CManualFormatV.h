// CManualFormatV ("kestrel.manualFormat"): a manual video format must have its
// availability row formatSecondVidOutputAvail at .1.<format id>; on the second output
// (instance ending in 2) that row must also be true.
#pragma once

#include "talon/CValidator.h"

class CManualFormatV : public Talon::CValidator {
 public:
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;
};
