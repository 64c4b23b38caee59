// Bit-rate windows: one byte total per period (the RTMP lock's use), per-packet counting,
// the fall to 0 after a window without data, stability and reset.
#include <gtest/gtest.h>

#include "vireo/BitrateCalculator.h"
#include "vireo/Pcr.h"

namespace {

constexpr uint64_t kMs = Vireo::Pcr::CLOCK_FREQUENCY / 1000;

TEST(BitrateCalculatorTest, PeriodSamplesGiveTheMeanOfThePeriodsInTheWindow) {
  // A byte total every 2000 ms, read right after it was added, with some timer jitter.
  const uint64_t t0 = 1000000 * kMs;
  Vireo::BitrateCalculator calc(4000);
  calc.Reset(t0);
  struct Step {
    int64_t jitterMs;
    uint64_t bitsPerSecond;  // of the period that ends here
    uint64_t expected;       // what the calculator reads then
  } steps[] = {
      {0, 8000000, 8000000},    // first period: measured from the reset
      {3, 8000000, 8000000},
      {-4, 8000000, 8000000},
      {2, 12000000, 10000000},  // a change shows half after one period...
      {-1, 12000000, 12000000}, // ...and fully after two
      {0, 0, 6000000},
      {5, 0, 0},
  };
  uint64_t last = t0;
  for (unsigned int i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
    uint64_t now = t0 + (i + 1) * 2000 * kMs + static_cast<uint64_t>(steps[i].jitterMs * static_cast<int64_t>(kMs));
    uint64_t bytes = steps[i].bitsPerSecond / 8 * (now - last) / Vireo::Pcr::CLOCK_FREQUENCY;
    calc.AddBytes(bytes, now);
    last = now;
    uint64_t rate = calc.CalculateBitrate(now);
    EXPECT_NEAR(static_cast<double>(steps[i].expected), static_cast<double>(rate), steps[i].expected * 0.01 + 1000)
        << "step " << i;
  }
}

TEST(BitrateCalculatorTest, PerPacketCountingAndTheFallToZero) {
  const uint64_t t0 = 5000 * kMs;
  Vireo::BitrateCalculator calc(2000);
  calc.Reset(t0);
  EXPECT_FALSE(calc.IsStable(t0 + 1999 * kMs));
  // 188 bytes every 150 µs: 10,026,666 bit/s.
  uint64_t t = t0;
  for (; t < t0 + 3000 * kMs; t += 150 * kMs / 1000) calc.AddBytes(188, t);
  EXPECT_TRUE(calc.IsStable(t));
  EXPECT_NEAR(10026666.0, static_cast<double>(calc.CalculateBitrate(t)), 10026666.0 * 0.02);
  // Silence: the rate falls and reads 0 once a window has passed without data.
  uint64_t halfway = calc.CalculateBitrate(t + 1000 * kMs);
  EXPECT_GT(halfway, 0u);
  EXPECT_LT(halfway, 10026666u);
  EXPECT_EQ(0u, calc.CalculateBitrate(t + 2001 * kMs));
  // Reset forgets everything and starts a new stable window.
  calc.Reset(t);
  EXPECT_EQ(0u, calc.CalculateBitrate(t));
  EXPECT_FALSE(calc.IsStable(t + 1000 * kMs));
}

}  // namespace
