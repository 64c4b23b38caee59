// MpegIpIgmpV ("kestrel.igmpRowStatus"): at most 64 IGMP source-filter rows per receive,
// unicast sources only.
#pragma once

#include "talon/CValidator.h"

class MpegIpIgmpV : public Talon::CValidator {
 public:
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;
};
