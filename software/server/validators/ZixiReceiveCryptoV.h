// The Zixi input's decryption-key rule: in AES-128, -192 and -256 mode the key must have
// 32, 48 or 64 characters. ZixiReceiveCryptoV is the op-dependency validator registered
// by the Zixi input; ZixiCryptoV holds the rule. Stateless.
#pragma once

#include "talon/ITalonHandler.h"

class ZixiCryptoV : public Talon::ITalonHandler {
 public:
  // modes and keys: the image's values of zixiinputDecryptionMode and
  // zixiinputDecryptionKey, keyed by instance.
  Talon::CRet Validate(const Talon::CParam& changes, const Talon::CParam& modes, const Talon::CParam& keys) const;
};

class ZixiReceiveCryptoV : public Talon::ITalonHandler {
 public:
  Talon::CRet ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e condition,
                                   ActionOnInvalid_e action) override;

 private:
  ZixiCryptoV m_crypto;
};
