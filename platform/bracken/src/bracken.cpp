// Deterministic RSA key pairs from seed material (see bracken.h for the derivation, which
// is a contract). Every intermediate that could reveal the key lives in secure BIGNUMs or
// is cleansed before it is freed. Thread-safe: the user count is guarded by a mutex, and a
// deduction keeps no state between calls.
#include "bracken/bracken.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include <mutex>
#include <vector>

namespace {

// Part of the derivation: any change here changes every key. Only the 21 characters are used as
// salt, as sizeof kSalt - 1 drops the closing zero byte.
const char kSalt[] = "bracken rsa deduce v1";
const unsigned long kExponent = 65537;

std::mutex g_lock;
unsigned int g_users = 0;  // guarded by g_lock

// The lock covers only this look at the count. A deduction that has passed it is not disturbed by
// a later bRAND_clean, which does nothing but lower the number.
bool InUse() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_users > 0;
}

// The key stream of the material: bits / 8 bytes.
bool DeriveStream(int bits, const unsigned char* material, size_t length, std::vector<unsigned char>& out) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context holds its own reference to the algorithm, so this one can go at once; freeing null
  // does nothing.
  EVP_KDF_free(kdf);
  if (ctx == nullptr) return false;
  // The size goes into the derivation, most significant byte first: 2048 becomes 00 00 08 00 and
  // 2064 becomes 00 00 08 10.
  unsigned char info[4] = {static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
                           static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
  // A writable array because the parameter takes a non-const pointer; the length 0 given with it
  // means the string is measured with strlen.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(material), length),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(kSalt), sizeof kSalt - 1),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info, sizeof info),
      OSSL_PARAM_construct_end()};
  // Sized before the derivation, so the vector is not empty even if that fails, and Deduce still
  // wipes it.
  out.assign(static_cast<size_t>(bits / 8), 0);
  const bool ok = EVP_KDF_derive(ctx, out.data(), out.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  return ok;
}

// The first prime x >= start (top two bits and low bit forced) with gcd(e, x - 1) = 1 and
// x != other; false when the search leaves the size or libcrypto fails.
bool FindPrime(BIGNUM* x, const unsigned char* start, int halfBits, const BIGNUM* other, const BIGNUM* e,
               BN_CTX* ctx) {
  // With its top two bits set each factor is at least 3/4 of 2^halfBits, so the product is at
  // least 9/16 of 2^bits and never a bit short. In small: two 4-bit factors are at least 12, and
  // 12 * 12 = 144 needs all 8 bits.
  if (BN_bin2bn(start, halfBits / 8, x) == nullptr || !BN_set_bit(x, halfBits - 1) ||
      !BN_set_bit(x, halfBits - 2) || !BN_set_bit(x, 0))
    return false;
  BN_CTX_start(ctx);
  BIGNUM* xm1 = BN_CTX_get(ctx);
  BIGNUM* gcd = BN_CTX_get(ctx);
  bool found = false;
  // Stepping past the largest number of this size makes x one bit longer, which ends the search
  // without a result.
  while (xm1 != nullptr && gcd != nullptr && BN_num_bits(x) == halfBits) {
    if (other == nullptr || BN_cmp(x, other) != 0) {
      // A common factor with x - 1 would leave e without an inverse, so such candidates are passed
      // over before the costly prime test.
      if (!BN_sub(xm1, x, BN_value_one()) || !BN_gcd(gcd, xm1, e, ctx)) break;
      if (BN_is_one(gcd)) {
        const int prime = BN_check_prime(x, ctx, nullptr);
        // A negative answer is an error, not "composite". Moving on to the next candidate would
        // quietly yield a different key for the same material.
        if (prime < 0) break;
        if (prime == 1) {
          found = true;
          break;
        }
      }
    }
    if (!BN_add_word(x, 2)) break;
  }
  BN_CTX_end(ctx);
  return found;
}

// Owns all numbers of one deduction and wipes them on every way out. Only n and e, the public
// ones, are kept outside secure memory. BN_clear_free accepts null, so a partly allocated set is
// released correctly as well.
struct Numbers_t {
  BIGNUM* p = BN_secure_new();
  BIGNUM* q = BN_secure_new();
  BIGNUM* n = BN_new();
  BIGNUM* e = BN_new();
  BIGNUM* d = BN_secure_new();
  BIGNUM* dp = BN_secure_new();
  BIGNUM* dq = BN_secure_new();
  BIGNUM* qinv = BN_secure_new();
  BIGNUM* pm1 = BN_secure_new();
  BIGNUM* qm1 = BN_secure_new();
  BIGNUM* lcm = BN_secure_new();
  BIGNUM* gcd = BN_secure_new();
  ~Numbers_t() {
    for (BIGNUM* b : {p, q, n, e, d, dp, dq, qinv, pm1, qm1, lcm, gcd}) BN_clear_free(b);
  }
  bool Allocated() const {
    for (const BIGNUM* b : {p, q, n, e, d, dp, dq, qinv, pm1, qm1, lcm, gcd})
      if (b == nullptr) return false;
    return true;
  }
};

// Returns a new key that the caller frees, or null; the numbers stay with the caller.
EVP_PKEY* BuildKey(const Numbers_t& k) {
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  if (build != nullptr && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, k.n) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, k.e) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_D, k.d) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR1, k.p) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_FACTOR2, k.q) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT1, k.dp) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_EXPONENT2, k.dq) &&
      OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, k.qinv))
    params = OSSL_PARAM_BLD_to_param(build);  // secure numbers go to a cleared block
  OSSL_PARAM_BLD_free(build);
  if (params == nullptr) return nullptr;

  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  if (ctx == nullptr || EVP_PKEY_fromdata_init(ctx) != 1 || EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params) != 1)
    key = nullptr;
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  if (key == nullptr) return nullptr;

  // The numbers must make a working pair before anyone relies on it.
  EVP_PKEY_CTX* check = EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr);
  const bool sound = check != nullptr && EVP_PKEY_pairwise_check(check) == 1;
  EVP_PKEY_CTX_free(check);
  if (!sound) {
    EVP_PKEY_free(key);
    return nullptr;
  }
  return key;
}

// p comes from the first half of the stream and q from the second, for 2048 bits at byte 128. p
// must be found first, because the search for q has to avoid it.
EVP_PKEY* Deduce(int bits, const unsigned char* material, size_t length) {
  std::vector<unsigned char> stream;
  Numbers_t k;
  BN_CTX* ctx = BN_CTX_secure_new();
  EVP_PKEY* key = nullptr;
  const int half = bits / 2;
  bool ok = ctx != nullptr && k.Allocated() && DeriveStream(bits, material, length, stream) &&
            BN_set_word(k.e, kExponent) && FindPrime(k.p, stream.data(), half, nullptr, k.e, ctx) &&
            FindPrime(k.q, stream.data() + half / 8, half, k.p, k.e, ctx);
  if (ok) {
    // Set before the arithmetic below, so that libcrypto picks its constant-time paths where it
    // has them for these secret values.
    BN_set_flags(k.p, BN_FLG_CONSTTIME);
    BN_set_flags(k.q, BN_FLG_CONSTTIME);
    // In small, with p = 7, q = 11 and e = 7: p - 1 = 6 and q - 1 = 10 have gcd 2, so lcm = 60 / 2
    // = 30 and d = 13, as 7 * 13 = 91 = 3 * 30 + 1. Then dp = 13 mod 6 = 1, dq = 13 mod 10 = 3 and
    // qinv = 2, as 11 * 2 = 22 = 3 * 7 + 1.
    ok = BN_mul(k.n, k.p, k.q, ctx) && BN_num_bits(k.n) == bits && BN_sub(k.pm1, k.p, BN_value_one()) &&
         BN_sub(k.qm1, k.q, BN_value_one()) && BN_gcd(k.gcd, k.pm1, k.qm1, ctx) && BN_mul(k.lcm, k.pm1, k.qm1, ctx) &&
         BN_div(k.lcm, nullptr, k.lcm, k.gcd, ctx) && BN_mod_inverse(k.d, k.e, k.lcm, ctx) != nullptr &&
         BN_mod(k.dp, k.d, k.pm1, ctx) && BN_mod(k.dq, k.d, k.qm1, ctx) &&
         BN_mod_inverse(k.qinv, k.q, k.p, ctx) != nullptr;
  }
  if (ok) key = BuildKey(k);
  if (!stream.empty()) OPENSSL_cleanse(stream.data(), stream.size());
  BN_CTX_free(ctx);
  return key;
}

}  // namespace

extern "C" int bRAND_init(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  // Only the first user starts libcrypto. On failure the count stays as it was, so a caller that
  // got 0 holds nothing and must not call bRAND_clean.
  if (g_users == 0 && OPENSSL_init_crypto(0, nullptr) != 1) return 0;
  ++g_users;
  return 1;
}

extern "C" void bRAND_clean(void) {
  std::lock_guard<std::mutex> guard(g_lock);
  // A surplus call is ignored; the unsigned count would otherwise wrap round to a huge number of
  // users.
  if (g_users > 0) --g_users;
}

// The range of bits is tested before length is compared, so a negative size never reaches the
// cast.
extern "C" EVP_PKEY* bRSA_deduce_privatekey(int bits, const unsigned char* material, size_t length) {
  if (!InUse() || material == nullptr || bits < 2048 || bits > 8192 || bits % 16 != 0 ||
      length != static_cast<size_t>(bits / 8))
    return nullptr;
  return Deduce(bits, material, length);
}
