// TextRuleV: an empty text, or minLen to maxLen printable ASCII characters (the ZLTP key,
// the SRT pass phrase).
#pragma once

#include <string>

#include "talon/CValidator.h"

class TextRuleV : public Talon::CValidator {
 public:
  TextRuleV(size_t minLen, size_t maxLen, const std::string& what)
      : m_min(minLen), m_max(maxLen), m_what(what) {}
  Talon::CRet ValidateOp(Talon::COpS& op, Talon::CTxnS& txn, const Talon::CParam& params,
                         const Talon::CDataEngine& engine) const override;

 private:
  size_t m_min;
  size_t m_max;
  std::string m_what;  // "Key" or "Passphrase"
};

// "kestrel.validators.key": zltpinputKey.
class ZltpKeyV : public TextRuleV {
 public:
  static constexpr size_t ZLTP_KEY_MIN_LEN = 6;
  static constexpr size_t ZLTP_KEY_MAX_LEN = 15;
  ZltpKeyV() : TextRuleV(ZLTP_KEY_MIN_LEN, ZLTP_KEY_MAX_LEN, "Key") {}
};

// "kestrel.validators.passphrase": srtinputPassphrase, srtoutputPassphrase.
class SrtPassphraseV : public TextRuleV {
 public:
  SrtPassphraseV() : TextRuleV(10, 79, "Passphrase") {}
};
