/*
 * Checks number parsing, number printing, formatting and byte-order conversion through plain calls
 * that share no state between tests. ToNum reports in two ways, so the parsing tests check both
 * the returned verdict and the value left in the target. A refused text can still change that
 * target: "12abc" returns false yet leaves 12.
 */
#include "Str.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>

#include "Endian.h"

namespace {

// A fixed underlying type: every int is a valid value of it.
enum Colour_e : int { RED = 1, GREEN = 2 };

TEST(StrToNum, AcceptsOnlyCanonicalDecimalAndKeepsWhatWasRead) {
  struct Case {
    const char* text;
    bool accepted;
    int value;
  } cases[] = {
      {"42", true, 42},      {"-17", true, -17},   {"0", true, 0},        {"042", false, 42},
      {"+42", false, 42},    {" 42", false, 42},   {"42 ", false, 42},    {"abc", false, 0},
      {"12abc", false, 12},  {"true", true, 1},    {"TRUE", true, 1},     {"TrUe", true, 1},
      {"false", true, 0},    {"FALSE", true, 0},   {"yes", false, 0},     {"2147483647", true, INT_MAX},
      {"99999999999", false, INT_MAX}, {"-99999999999", false, INT_MIN},
  };
  for (const auto& c : cases) {
    // No case expects 5, so a target that was never written shows up as a mismatch.
    int value = 5;
    EXPECT_EQ(XP::Str::ToNum(value, c.text), c.accepted) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST(StrToNum, EmptyOrBlankTextLeavesTheTarget) {
  int value = 5;
  EXPECT_FALSE(XP::Str::ToNum(value, ""));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(XP::Str::ToNum(value, "   "));
  EXPECT_EQ(value, 5);
}

TEST(StrToNum, UnsignedReadsAsUnsigned) {
  unsigned int value = 0;
  EXPECT_TRUE(XP::Str::ToNum(value, "4294967295"));
  EXPECT_EQ(value, 4294967295u);
  EXPECT_FALSE(XP::Str::ToNum(value, "-1"));
  EXPECT_EQ(XP::Str::ToStr(value, 6), "4294967295");
  // One above the 32-bit maximum is refused, and the target holds the maximum instead of wrapping
  // to 0.
  EXPECT_FALSE(XP::Str::ToNum(value, "4294967296"));
  EXPECT_EQ(value, 4294967295u);
}

TEST(StrToNum, EnumerationsTakeAnyInt) {
  Colour_e colour = RED;
  EXPECT_TRUE(XP::Str::ToNum(colour, "7"));
  EXPECT_EQ(static_cast<int>(colour), 7);
  // The word reads as 1, which is the value of RED, so it replaces the 7 stored above.
  EXPECT_TRUE(XP::Str::ToNum(colour, "True"));
  EXPECT_EQ(colour, RED);
}

TEST(StrToStr, PrintsNumbersNeverCharacters) {
  EXPECT_EQ(XP::Str::ToStr(true, 6), "1");
  EXPECT_EQ(XP::Str::ToStr(false, 6), "0");
  // Character types must print as numbers: 65 gives "65", not the letter A.
  EXPECT_EQ(XP::Str::ToStr(static_cast<unsigned char>(65), 6), "65");
  EXPECT_EQ(XP::Str::ToStr(static_cast<signed char>(-3), 6), "-3");
  EXPECT_EQ(XP::Str::ToStr(static_cast<short>(-300), 6), "-300");
  EXPECT_EQ(XP::Str::ToStr(static_cast<unsigned short>(65535), 6), "65535");
  EXPECT_EQ(XP::Str::ToStr(GREEN, 6), "2");
  // Above INT_MAX: going through a signed 32-bit int would print -294967296.
  EXPECT_EQ(XP::Str::ToStr(4000000000u, 6), "4000000000");
  EXPECT_EQ(XP::Str::ToStr(18446744073709551615ull, 6), "18446744073709551615");
  std::atomic<unsigned int> counter(3000000000u);
  EXPECT_EQ(XP::Str::ToStr(counter, 6), "3000000000");
  const char* text = "abc";
  EXPECT_EQ(XP::Str::ToStr(text, 6), "abc");
}

TEST(StrFormat, ExactLengthAndNullFormat) {
  EXPECT_EQ(XP::Str::Format("%s%s %s %sfps", "1920x1080", "i", "16:9", "29.97"), "1920x1080i 16:9 29.97fps");
  const char* none = nullptr;
  EXPECT_EQ(XP::Str::Format(none), "");
  // 5000 characters plus the two brackets make 5002, so a result cut to a smaller fixed buffer
  // would fail.
  const std::string big(5000, 'x');
  const std::string out = XP::Str::Format("<%s>", big.c_str());
  EXPECT_EQ(out.size(), 5002u);
  EXPECT_EQ(out, "<" + big + ">");
  EXPECT_EQ(XP::Str::Format("%s", ""), "");
}

TEST(Endian, BigEndianRoundTrip) {
  const unsigned int v = 0x11223344u;
  const unsigned int big = XP::Endian::HostToBig(v);
  // Looking at the bytes in memory order makes the expectations the same on little-endian and
  // big-endian hosts.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&big);
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[1], 0x22);
  EXPECT_EQ(bytes[2], 0x33);
  EXPECT_EQ(bytes[3], 0x44);
  const unsigned short s = XP::Endian::HostToBig(static_cast<unsigned short>(0xA1B2));
  const unsigned char* sb = reinterpret_cast<const unsigned char*>(&s);
  EXPECT_EQ(sb[0], 0xA1);
  EXPECT_EQ(sb[1], 0xB2);
  // On a little-endian host 1 becomes 0x01000000 and must come back as 1.
  for (unsigned int x : {0u, 1u, 0x80000000u, 0xDEADBEEFu, 0xFFFFFFFFu})
    EXPECT_EQ(XP::Endian::BigToHost(XP::Endian::HostToBig(x)), x);
}

}  // namespace
