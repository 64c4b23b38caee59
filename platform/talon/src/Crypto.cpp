// Password hashing and salts through OpenSSL's libcrypto (see Crypto.h).
#include "talon/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

namespace Talon {

namespace {

// Writes the high half of each byte first: 0xA7 gives 10 and 7, hence "a7".
std::string ToHex(const unsigned char* data, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kDigits[data[i] >> 4];
    out[2 * i + 1] = kDigits[data[i] & 0x0F];
  }
  return out;
}

}  // namespace

// Gives two hex digits per random byte, or "" when the generator fails; callers must check for
// that.
std::string Crypto::GenerateSalt() {
  unsigned char bytes[kSaltBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::string();
  std::string salt = ToHex(bytes, sizeof bytes);
  OPENSSL_cleanse(bytes, sizeof bytes);
  return salt;
}

// Despite the name this is PBKDF2 with HMAC-SHA-256, not one plain digest. The salt goes in as its
// text bytes, not decoded from hex. The 32-byte result becomes 64 digits; "" means failure.
std::string Crypto::HashSha256(const std::string& text, const std::string& salt) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(text.data(), static_cast<int>(text.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), static_cast<int>(kPbkdf2Iterations),
                        EVP_sha256(), sizeof out, out) != 1) {
    return std::string();
  }
  std::string hex = ToHex(out, sizeof out);
  OPENSSL_cleanse(out, sizeof out);
  return hex;
}

bool Crypto::ConstantTimeEquals(const std::string& a, const std::string& b) {
  // The length is not secret (every hash has the same length); the contents are.
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  // Unlike ==, CRYPTO_memcmp does not stop at the first difference.
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace Talon
