/*
 * Applies one length and character rule to a text value, with the limits and the wording supplied
 * by the derived classes. The length is judged first, so a text that breaks both rules gets the
 * length message.
 */
#include "TextRuleV.h"

#include "talon/COpS.h"
#include "talon/CValidatorCreator.h"

namespace {
Talon::CConcreteValidatorCreator<ZltpKeyV> s_key("kestrel.validators.key");
Talon::CConcreteValidatorCreator<SrtPassphraseV> s_passphrase("kestrel.validators.passphrase");
}  // namespace

Talon::CRet TextRuleV::ValidateOp(Talon::COpS& op, Talon::CTxnS&, const Talon::CParam&,
                                  const Talon::CDataEngine&) const {
  Talon::CRet ret(true);
  const std::string text = op.Value().ToString("");
  const size_t len = text.size();
  if (len == 0) return ret;
  if (len < m_min) {
    ret.Success(false);
    ret.Msg("The " + m_what + " is shorter than minLen " + std::to_string(m_min) + " ");
  } else if (len > m_max) {
    ret.Success(false);
    ret.Msg("The " + m_what + " is longer than maxLen " + std::to_string(m_max) + " ");
  } else {
    for (unsigned char c : text) {
      // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative.
      if (c < 0x20 || c > 0x7E) {
        ret.Success(false);
        ret.Msg("The " + m_what + " contain non-ASCII characters");
        break;
      }
    }
  }
  return ret;
}
