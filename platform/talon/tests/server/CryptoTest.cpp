// Password hashing: golden PBKDF2 values, salts and the comparison.
#include <gtest/gtest.h>

#include <set>

#include "talon/Crypto.h"

using Talon::Crypto;

// The fixed results pin the iteration count, the use of the salt and the hex form. If one of them
// changed, hashes stored earlier would no longer match their passwords.
TEST(CryptoTest, HashIsPbkdf2HmacSha256WithTheGivenSalt) {
  // Reference values from `openssl kdf ... -kdfopt iter:100000 PBKDF2`.
  struct Case {
    const char* text;
    const char* salt;
    const char* hex;
  } cases[] = {
      {"password", "salt", "0390382f331b7c6659a9301b156e7adaa3daad51b3443652fc4e459b95ebde37"},
      {"", "00ff", "df74252aa54e5881eef12a6777eaef418b21dd1f24a4a2c0994b08e3e0477e96"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crypto::HashSha256(c.text, c.salt), c.hex) << c.text;
  }
  // The salt matters.
  EXPECT_NE(Crypto::HashSha256("password", "salt"), Crypto::HashSha256("password", "salt2"));
}

TEST(CryptoTest, SaltsAreFreshHexText) {
  std::set<std::string> salts;
  for (int i = 0; i < 20; ++i) {
    std::string s = Crypto::GenerateSalt();
    // Each random byte is written as two hex digits, hence twice kSaltBytes.
    ASSERT_EQ(s.size(), 2 * Crypto::kSaltBytes);
    EXPECT_EQ(s.find_first_not_of("0123456789abcdef"), std::string::npos);
    salts.insert(s);
  }
  // The set drops duplicates, so a size of 20 means that no salt came twice.
  EXPECT_EQ(salts.size(), 20u);
}

TEST(CryptoTest, ConstantTimeEquals) {
  EXPECT_TRUE(Crypto::ConstantTimeEquals("", ""));
  EXPECT_TRUE(Crypto::ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(Crypto::ConstantTimeEquals("abc", "abd"));
  // A common prefix is not enough: the lengths must agree as well.
  EXPECT_FALSE(Crypto::ConstantTimeEquals("abc", "ab"));
  EXPECT_FALSE(Crypto::ConstantTimeEquals("", "a"));
  // The explicit length 3 keeps the bytes behind the zero. A comparison that stopped at the zero,
  // as C string functions do, would call these equal.
  EXPECT_FALSE(Crypto::ConstantTimeEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}
