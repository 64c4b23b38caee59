// Program clock values across the wrap of the PCR range, and the wall-anchored clock.
#include <gtest/gtest.h>

#include "vireo/Pcr.h"
#include "vireo/RealTimeStc.h"

namespace {

constexpr uint64_t kRange = Vireo::Pcr::RANGE;

TEST(PcrTest, InvalidUntilSetAndArithmeticOnInvalidStaysInvalid) {
  Vireo::Pcr none;
  EXPECT_FALSE(none.IsValid());
  Vireo::Pcr five(5 * Vireo::Pcr::CLOCK_FREQUENCY);
  EXPECT_TRUE(five.IsValid());
  EXPECT_FALSE(none.AbsDiff(five).IsValid());
  EXPECT_FALSE(five.AbsDiff(none).IsValid());
  EXPECT_FALSE(none.IsEarlierThan(five));
  EXPECT_FALSE(five.IsEarlierThan(none));
  EXPECT_FALSE((none + 100).IsValid());
  Vireo::Pcr set;
  set = 600;
  EXPECT_TRUE(set.IsValid());
  EXPECT_EQ(2u, set.GetBase());
  EXPECT_EQ(0u, set.GetExtension());
}

TEST(PcrTest, DistancesAndOrderAcrossTheWrap) {
  struct Case {
    uint64_t a, b;
    uint64_t absDiff;
    bool aEarlier;
  } cases[] = {
      {1000, 4000, 3000, true},
      {4000, 1000, 3000, false},
      {kRange - 300, 300, 600, true},   // b is just after the wrap
      {300, kRange - 300, 600, false},
      {kRange + 50, 50, 0, false},      // values are taken modulo the range
      {0, kRange / 2 - 1, kRange / 2 - 1, true},
  };
  for (const Case& c : cases) {
    Vireo::Pcr a(c.a), b(c.b);
    EXPECT_EQ(c.absDiff, a.AbsDiff(b).GetValue()) << c.a << " " << c.b;
    EXPECT_EQ(c.aEarlier, a.IsEarlierThan(b)) << c.a << " " << c.b;
  }
  // The base of a 90 kHz step: 18000 ticks of the base are 0.2 s.
  Vireo::Pcr x = Vireo::Pcr::FromBase((uint64_t(1) << 33) - 9000);
  Vireo::Pcr y = Vireo::Pcr::FromBase(9000);
  EXPECT_EQ(18000u, x.AbsDiff(y).GetBase());
}

TEST(PcrTest, RealTimeStcMapsStreamTimeToWallTimeBothWays) {
  Vireo::RealTimeStc stc;
  uint64_t wall = 0;
  EXPECT_FALSE(stc.GetWallTime(Vireo::Pcr(1), wall));
  EXPECT_FALSE(stc.GetStreamTime(1000).IsValid());
  stc.UpdateClock(Vireo::Pcr(kRange - 27000), Vireo::Pcr(5000000));  // anchor just before the wrap
  EXPECT_EQ(27000u - 27000u, stc.GetStreamTime(5000000 + 27000).GetValue());
  ASSERT_TRUE(stc.GetWallTime(Vireo::Pcr(27000), wall));
  EXPECT_EQ(5000000u + 54000u, wall);
  ASSERT_TRUE(stc.GetWallTime(Vireo::Pcr(kRange - 54000), wall));
  EXPECT_EQ(5000000u - 27000u, wall);
}

}  // namespace
