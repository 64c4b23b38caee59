#include "IgmpRowRule.h"

#include "CIpAddress.h"
#include "talon/COpS.h"
#include "talon/RowStatus_e.h"

namespace IgmpRowRule {

Talon::CRet Judge(const Talon::COpS& op, const Talon::CParam& rows, const std::string& countLabel,
                  const std::string& countMessage) {
  Talon::CRet ret(true);
  std::string ipText = op.Inst().OidSubStrR(4);
  if (!ipText.empty()) ipText.erase(0, 1);
  XP::CIpAddress source;
  source.SetIp(ipText);

  const Talon::CParam& counted = rows[countLabel];
  const std::string own = op.Inst().OidStr();
  unsigned others = 0;
  for (size_t i = 0; i < counted.Length(); ++i)
    if (counted.GetKey(i) != own) ++others;

  const int status = op.Value().ToInt32(0);
  const bool creates = status == Talon::ROW_STATUS_CREATE_AND_GO || status == Talon::ROW_STATUS_CREATE_AND_WAIT;
  if (creates && others >= kMaxRows) {
    ret.Fail(countMessage, Talon::CParam(), 0);
    return ret;
  }
  if (!source.IsUnicast()) ret.Fail("Only Unicast addresses are allowed in the IGMP filter", Talon::CParam(), 0);
  return ret;
}

}  // namespace IgmpRowRule
