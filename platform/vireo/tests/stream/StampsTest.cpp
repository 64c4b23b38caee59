// Packet stamps: the real-time timestamper stamps now on the caller's thread, the rate-based
// calculator spaces packets 188 x 8 / rate apart, restarts after a rate change or a pause,
// and drops packets while the rate is 0.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Time.h"
#include "TestSupport.h"
#include "vireo/TsRtTimestamper.h"
#include "vireo/TsTimestampCalculator.h"

namespace {

struct Stamps {
  void Take(const Vireo::TsPacket& p, unsigned long long stamp) {
    pids.push_back(p.GetPid());
    stamps.push_back(stamp);
  }
  Vireo::TsRtTimestamper::StampedFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Stamps::Take).Bind<&Stamps::Take>(this);
  }
  std::vector<uint16_t> pids;
  std::vector<unsigned long long> stamps;
};

TEST(StampsTest, RealTimeTimestamperStampsNow) {
  Vireo::TsRtTimestamper timestamper;
  Stamps out;
  timestamper.Subscribe(out.Functor());
  uint64_t before = XP::Time::GetTicks27M();
  timestamper.PutPacket(VireoStreamTest::MakePacket(33, 0));
  uint64_t after = XP::Time::GetTicks27M();
  ASSERT_EQ(1u, out.stamps.size());
  EXPECT_EQ(33, out.pids[0]);
  EXPECT_GE(out.stamps[0], before);
  EXPECT_LE(out.stamps[0], after);
  timestamper.Unsubscribe(out.Functor());
  timestamper.PutPacket(VireoStreamTest::MakePacket(33, 1));
  EXPECT_EQ(1u, out.stamps.size());
}

TEST(StampsTest, CalculatorSpacesPacketsByTheRate) {
  std::atomic<uint64_t> now{1000000000};
  Vireo::TsTimestampCalculator calc([&] { return now.load(); });
  Stamps out;
  calc.Subscribe(out.Functor());
  calc.AddPacket(VireoStreamTest::MakePacket(1, 0));
  EXPECT_TRUE(out.stamps.empty()) << "rate 0 drops";
  EXPECT_EQ(1u, calc.GetDroppedCount());

  calc.SetBitrate(1504000);  // one packet per ms: 27000 ticks apart
  for (int i = 0; i < 1000; ++i) calc.AddPacket(VireoStreamTest::MakePacket(1, 0));
  ASSERT_EQ(1000u, out.stamps.size());
  EXPECT_EQ(1000000000u, out.stamps[0]);
  EXPECT_EQ(1000000000u + 999u * 27000u, out.stamps[999]);

  // A rate that does not divide evenly stays exact over a long run (no drift).
  out = Stamps();
  calc.SetBitrate(7000001);
  for (int i = 0; i < 100000; ++i) calc.AddPacket(VireoStreamTest::MakePacket(1, 0));
  long double expected = 1000000000.0L + 99999.0L * 1504.0L * 27000000.0L / 7000001.0L;
  EXPECT_NEAR(static_cast<double>(expected), static_cast<double>(out.stamps.back()), 1.0);

  // A pause longer than a second restarts the run at now.
  out = Stamps();
  now += 60ull * 27000000ull;
  calc.AddPacket(VireoStreamTest::MakePacket(1, 0));
  EXPECT_EQ(now.load(), out.stamps[0]);
}

}  // namespace
