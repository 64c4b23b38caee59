/*
 * Ties the length of the Zixi input's decryption key to its decryption mode. The validator reads
 * both variables and hands them to the rule object, which walks the changed instances. Changing
 * the mode alone thus also tests the key already stored.
 */
#include "ZixiReceiveCryptoV.h"

#include "ChangeWalk.h"
#include "ValidatorSupport.h"
#include "talon/CDBImage.h"
#include "talon/CDataEngine.h"

Talon::CRet ZixiCryptoV::Validate(const Talon::CParam& changes, const Talon::CParam& modes,
                                  const Talon::CParam& keys) const {
  return ChangeWalk::Walk(changes, [&](const std::string& inst) -> std::string {
    // Counts characters without looking at what they are. In mode 3 a key of 32 characters is
    // refused, since 48 are needed.
    const size_t length = keys[inst].ToString("").size();
    switch (modes[inst].ToUInt32(0)) {
      case 2:
        return length == 32 ? "" : "In AES-128 Mode, the key length must be 32 characters";
      case 3:
        return length == 48 ? "" : "In AES-192 Mode, the key length must be 48 characters";
      case 4:
        return length == 64 ? "" : "In AES-256 Mode, the key length must be 64 characters";
      // Other modes put no demand on the key, so it may be empty or of another length.
      default:
        return "";
    }
  });
}

Talon::CRet ZixiReceiveCryptoV::ValidateOpDependency(Talon::CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) {
  Talon::CParam changes;
  Talon::CRet read = image.GetVars(
      Talon::DB_AUTH_USER, ValidatorSupport::Request({"zixiinputDecryptionMode.%", "zixiinputDecryptionKey.%"}), changes);
  if (changes.IsNull()) return Talon::CRet(true);
  if (!read.Success()) return Talon::CRet(ValidatorSupport::kQueryFailed, false);
  return m_crypto.Validate(changes, read.Val()["zixiinputDecryptionMode"], read.Val()["zixiinputDecryptionKey"]);
}
