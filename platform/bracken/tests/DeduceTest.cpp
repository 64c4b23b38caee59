// libbracken's derivation: a pinned known answer (keys must survive updates), soundness as
// the openssl command checks it, the size rules, and the user count across threads.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bracken/bracken.h"

namespace {

// The key-pair plug-in's material for the seed "abc" at 2048 bits: 85 copies and an "a".
std::string AbcMaterial() {
  // 85 * 3 + 1 = 256 bytes, which is the 2048 / 8 that the library demands.
  std::string m;
  for (int i = 0; i < 85; ++i) m += "abc";
  return m + "a";
}

EVP_PKEY* Deduce(int bits, const std::string& material) {
  return bRSA_deduce_privatekey(bits, reinterpret_cast<const unsigned char*>(material.data()), material.size());
}

// Hashes the DER form of the public key only, so it pins n and e. Given a null pointer, i2d_PUBKEY
// allocates the buffer itself, hence the OPENSSL_free.
std::string SpkiSha256(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(key, &der);
  unsigned char md[32];
  unsigned int mdLen = 0;
  EVP_Digest(der, static_cast<size_t>(n), md, &mdLen, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  std::string hex;
  char h[3];
  for (unsigned int i = 0; i < mdLen; ++i) {
    std::snprintf(h, sizeof h, "%02x", md[i]);
    hex += h;
  }
  return hex;
}

// Returns what the command prints to standard output. A failed popen gives an empty string and the
// exit status is dropped, so callers must judge by the text.
std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    pclose(p);
  }
  return out;
}

class BrackenTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(bRAND_init(), 1); }
  void TearDown() override { bRAND_clean(); }
};

}  // namespace

TEST_F(BrackenTest, KnownAnswerIsASoundKeyTheOpensslCommandAccepts) {
  EVP_PKEY* key = Deduce(2048, AbcMaterial());
  ASSERT_NE(key, nullptr);
  // A mismatch means that some step of the derivation has changed and existing keys can no longer
  // be made again; the code is then to be corrected, not this value.
  EXPECT_EQ(SpkiSha256(key), "c548de0ed4c013e152c922c7f76025a301021ce8c987496036ed6f6c34761ff5");
  EXPECT_EQ(EVP_PKEY_get_bits(key), 2048);
  BIGNUM* e = nullptr;
  ASSERT_EQ(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e), 1);
  EXPECT_TRUE(BN_is_word(e, 65537));
  BN_free(e);

  // An array and not a literal, because mkstemp writes the chosen name over the six X's.
  char path[] = "/tmp/bracken.XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE* f = fdopen(fd, "w");
  ASSERT_EQ(PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr), 1);
  // Flushes the PEM text, which the openssl command reads next, and closes fd along with the
  // stream.
  std::fclose(f);
  // Error output is merged in, so any extra message breaks the exact comparison below.
  const std::string check = Shell(std::string(OPENSSL_BINARY) + " rsa -check -noout -in " + path + " 2>&1");
  std::remove(path);
  EXPECT_EQ(check, "RSA key ok\n");
  EVP_PKEY_free(key);
}

TEST_F(BrackenTest, SameMaterialSameKeyOtherMaterialOtherKey) {
  std::string other = AbcMaterial();
  // Changes the last of the 256 bytes only, which shows that the material counts to its very end.
  other[255] = 'b';
  EVP_PKEY* a = Deduce(2048, AbcMaterial());
  EVP_PKEY* b = Deduce(2048, AbcMaterial());
  EVP_PKEY* c = Deduce(2048, other);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(EVP_PKEY_eq(a, b), 1);
  // EVP_PKEY_eq has several answers for keys that do not match, 0 and negative ones, so the test
  // is for anything but 1.
  EXPECT_NE(EVP_PKEY_eq(a, c), 1);
  for (EVP_PKEY* k : {a, b, c}) EVP_PKEY_free(k);
}

TEST_F(BrackenTest, SizesOutsideTheRulesGiveNone) {
  // The first two cases have a good size with a length one off. The next four have a bad size:
  // 2040 is too small and no multiple of 16, 1024 is too small, 8208 is 16 over the limit, and one
  // is negative. 2064 = 16 * 129 is valid.
  struct Case_t {
    int bits;
    size_t length;
    bool ok;
  } cases[] = {
      {2048, 255, false}, {2048, 257, false}, {2040, 255, false}, {1024, 128, false},
      {8208, 1026, false}, {-2048, 256, false}, {2064, 258, true},
  };
  // As long as the largest length in the table, so no case points past its end.
  const std::string material(1026, 'k');
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.bits);
    EVP_PKEY* key = bRSA_deduce_privatekey(c.bits, reinterpret_cast<const unsigned char*>(material.data()), c.length);
    EXPECT_EQ(key != nullptr, c.ok);
    if (key) {
      EXPECT_EQ(EVP_PKEY_get_bits(key), c.bits);
    }
    EVP_PKEY_free(key);
  }
  EXPECT_EQ(bRSA_deduce_privatekey(2048, nullptr, 256), nullptr);
}

// Not a fixture test, since it must begin with nobody holding the library.
TEST(BrackenUsersTest, CountedAcrossUsersAndThreads) {
  EXPECT_EQ(Deduce(2048, AbcMaterial()), nullptr);  // nobody holds the library
  ASSERT_EQ(bRAND_init(), 1);
  std::vector<std::thread> users;
  // Ints rather than bools: each thread writes its own element, while vector<bool> would pack both
  // into shared storage.
  std::vector<int> made(2, 0);
  for (int i = 0; i < 2; ++i) {
    users.emplace_back([i, &made] {
      bRAND_init();
      EVP_PKEY* key = Deduce(2048, AbcMaterial() + "");
      made[i] = key != nullptr;
      EVP_PKEY_free(key);
      bRAND_clean();
    });
  }
  for (std::thread& t : users) t.join();
  EXPECT_EQ(made, std::vector<int>(2, 1));
  EVP_PKEY* key = Deduce(2048, AbcMaterial());  // the first user still holds it
  EXPECT_NE(key, nullptr);
  EVP_PKEY_free(key);
  // Gives back the last hold, so the same call that just succeeded must now return null.
  bRAND_clean();
  EXPECT_EQ(Deduce(2048, AbcMaterial()), nullptr);
}
