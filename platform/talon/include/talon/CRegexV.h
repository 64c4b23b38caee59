// CRegexV: accepts a value whose text matches the Perl-compatible pattern
// params["talon_regex"] (PCRE; "$" matches only at the very end, so "100\n" does not
// pass "^\d{1,4}$"). A missing or broken pattern refuses. Registered as "talon.regex".
#pragma once

#include "talon/CValidator.h"

namespace Talon {

class CRegexV : public CValidator {
 public:
  CRet ValidateOp(COpS& op, CTxnS& txn, const CParam& params, const CDataEngine& engine) const override;
  // The matching itself: true when text matches pattern (false for a broken pattern).
  static bool Matches(const std::string& pattern, const std::string& text);
};

}  // namespace Talon
