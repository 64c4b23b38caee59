// The IGMP source-filter row rule shared by "vmx.igmpRowStatus" and
// "kestrel.igmpRowStatus": a row-creating write (row status 4 or 5) is refused when the
// other rows counted already number 64 or more; then a row whose instance does not end
// in the four numbers (0-255) of a source address, or whose source is not unicast, is
// refused. Rows counted: those of the data engine, less the ones the transaction
// destroys, and the other rows the transaction creates.
#pragma once

#include <string>

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {
class COpS;
class CTxnS;
}

namespace IgmpRowRule {

constexpr unsigned kMaxRows = 64;

// rows: the answer of the variable read, {label: {inst: value}}; countLabel the label
// whose instances are counted (the op's own row is not counted); prefix, when not empty,
// the instance text every row of the transaction counted begins with (one receive's rows).
Talon::CRet Judge(const Talon::COpS& op, const Talon::CTxnS& txn, const Talon::CParam& rows,
                  const std::string& countLabel, const std::string& prefix, const std::string& countMessage);

}  // namespace IgmpRowRule
