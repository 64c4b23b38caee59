// The IGMP source-filter row rule shared by "vmx.igmpRowStatus" and
// "kestrel.igmpRowStatus": a row-creating write (row status 4 or 5) is refused when the
// other rows counted already number 64 or more; then a source that is not unicast is
// refused. The row's instance ends in the four numbers of the source address.
#pragma once

#include <string>

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {
class COpS;
}

namespace IgmpRowRule {

constexpr unsigned kMaxRows = 64;

// rows: the answer of the variable read, {label: {inst: value}}; countLabel the label
// whose instances are counted (the op's own row is not counted).
Talon::CRet Judge(const Talon::COpS& op, const Talon::CParam& rows, const std::string& countLabel,
                  const std::string& countMessage);

}  // namespace IgmpRowRule
