/*
 * Counts the rows that will stand beside the op's own row, refuses a creating write when they
 * already fill the limit, and then checks the source address held in the instance. The address
 * check runs for every status value, while the limit applies to the two creating ones only.
 */
#include "IgmpRowRule.h"

#include "CIpAddress.h"
#include "talon/COpS.h"
#include "talon/CRowS.h"
#include "talon/CTxnS.h"
#include "talon/RowStatus_e.h"

namespace IgmpRowRule {

namespace {

// The added dot keeps prefix .1.2 from matching .1.20.5, and an instance shorter than prefix plus
// dot compares unequal.
bool Below(const std::string& inst, const std::string& prefix) {
  return prefix.empty() || inst.compare(0, prefix.size() + 1, prefix + ".") == 0;
}

}  // namespace

Talon::CRet Judge(const Talon::COpS& op, const Talon::CTxnS& txn, const Talon::CParam& rows,
                  const std::string& countLabel, const std::string& prefix, const std::string& countMessage) {
  Talon::CRet ret(true);
  const std::string own = op.Inst().OidStr();
  auto destroyed = [&txn, &countLabel](const std::string& inst) {
    for (const Talon::CRowS& d : txn.RowDestroys())
      if (d.Label() == countLabel && d.Inst().OidStr() == inst) return true;
    return false;
  };
  const Talon::CParam& counted = rows[countLabel];
  unsigned others = 0;
  for (size_t i = 0; i < counted.Length(); ++i)
    if (counted.GetKey(i) != own && !destroyed(counted.GetKey(i))) ++others;
  for (const Talon::CRowS& r : txn.RowCreates()) {
    const std::string inst = r.Inst().OidStr();
    if (r.Label() == countLabel && inst != own && Below(inst, prefix) && !counted.KeyExists(inst)) ++others;
  }

  const int status = op.Value().ToInt32(0);
  const bool creates = status == Talon::ROW_STATUS_CREATE_AND_GO || status == Talon::ROW_STATUS_CREATE_AND_WAIT;
  // The op's own row is not in the count, so with 63 others it becomes the 64th and passes, while
  // 64 others refuse it.
  if (creates && others >= kMaxRows) {
    ret.Fail(countMessage, Talon::CParam(), 0);
    return ret;
  }
  // The four numbers of the source: each a byte, so the text below is always an address.
  XP::CIpAddress source;
  const size_t digits = op.Inst().DigitCount();
  bool address = digits >= 4;
  for (size_t i = 0; address && i < 4; ++i) address = op.Inst().GetDigitR(i) <= 255;
  // The last four numbers come back with a leading dot, so .10.0.0.1 must lose its first character
  // before it is parsed.
  std::string ipText = address ? op.Inst().OidSubStrR(4) : std::string();
  if (!ipText.empty()) ipText.erase(0, 1);
  if (!address || !source.SetIp(ipText)) {
    ret.Fail("The IGMP filter row does not name a source address", Talon::CParam(), 0);
    return ret;
  }
  if (!source.IsUnicast()) ret.Fail("Only Unicast addresses are allowed in the IGMP filter", Talon::CParam(), 0);
  return ret;
}

}  // namespace IgmpRowRule
