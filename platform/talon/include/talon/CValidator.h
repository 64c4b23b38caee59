// CValidator: a named validator of variable writes (found by the name in the variable's
// spec through the validator registry, GetValidatorMap()).
//
// Validators keep no state, never throw and never log. A refusal is a failed CRet; when
// it carries no message, the engine calls PopulateDefaultErrorMessage, whose default
// sets the text "Invalid value.".
//
// Threads: ValidateOp runs on the thread running the transaction; it must be const.
#pragma once

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {

class COpS;
class CTxnS;
class CDataEngine;

class CValidator {
 public:
  CValidator() = default;
  virtual ~CValidator() {}
  virtual CRet ValidateOp(COpS& op, CTxnS& txn, const CParam& params, const CDataEngine& engine) const = 0;
  virtual void PopulateDefaultErrorMessage(CRet& ret, const CParam& params) const;
};

}  // namespace Talon
