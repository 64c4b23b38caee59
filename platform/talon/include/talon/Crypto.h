// Password hashing and salts of the server framework.
//
// HashSha256 is a slow salted key derivation (PBKDF2-HMAC-SHA256, OpenSSL), not a bare
// digest, so a stolen "Users" table cannot be brute-forced cheaply. Its answer is
// lower-case hex text, stable for a given text and salt, so callers store and compare
// texts. ConstantTimeEquals compares such texts without an early exit.
// Nothing here logs: passwords and keys never reach a log or standard output.
// Thread-safe (no state).
#pragma once

#include <string>

namespace Talon {

class Crypto {
 public:
  // PBKDF2 rounds of HashSha256; changing it invalidates every stored hash.
  static constexpr unsigned kPbkdf2Iterations = 100000;
  // Bytes of randomness in a salt (the salt text is twice as many hex characters).
  static constexpr unsigned kSaltBytes = 16;

  // A fresh random salt as hex text (OpenSSL's CSPRNG); empty only when the generator fails.
  static std::string GenerateSalt();

  // PBKDF2-HMAC-SHA256(text, salt) as 64 hex characters; empty when OpenSSL fails.
  static std::string HashSha256(const std::string& text, const std::string& salt);

  // True when a and b hold the same bytes; the time does not depend on where they differ.
  static bool ConstantTimeEquals(const std::string& a, const std::string& b);
};

}  // namespace Talon
