// The frame stages behind the encapsulator, on injected clocks: the dropper's period and
// one-shot drop, the real-time scheduler's re-stamping and switches, the impairer's shapes
// without reordering, and the output interface reporting its state to a late subscriber.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "vireo/FrameDropper.h"
#include "vireo/NetOutputIf.h"
#include "vireo/NetRealTimeScheduler.h"
#include "vireo/NetTimeImpairer.h"

namespace {

// Sends frames that differ only in their timestamp through the dropper, the scheduler and the
// impairer, and compares the stamps that come out. Frames is the sink: its functor, bound to the
// object's address, is subscribed to a stage and appends each delivered stamp in arrival order.
// Assigning a fresh Frames to the sink therefore empties the list without a new subscription. Time
// is an atomic that the test sets by hand, so nothing here waits. The last test collects raised
// states in the same way.
struct Frames {
  void Take(const Vireo::EthFrame& f) { stamps.push_back(f.GetTimestamp()); }
  XP::CFunctor<void(const Vireo::EthFrame&)> Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Frames::Take).Bind<&Frames::Take>(this);
  }
  std::vector<uint64_t> stamps;
};

// The 64 bytes of content are not looked at in these tests; the stamp alone tells frames apart.
Vireo::EthFrame Frame(uint64_t stamp) { return Vireo::EthFrame(XP::CSlice<unsigned char>(64), stamp); }

TEST(FrameStagesTest, DropperDropsCountPerPeriodAndOneOnDemand) {
  std::atomic<uint64_t> now{0};
  Vireo::FrameDropper dropper([&] { return now.load(); });
  Frames out;
  dropper.Subscribe(out.Functor());
  for (int i = 0; i < 3; ++i) dropper.DropFrame(Frame(i));
  EXPECT_EQ(3u, out.stamps.size()) << "off: every frame passes";

  Vireo::FrameDropper::Config_t c;
  c.enabled = true;
  c.dropCount = 2;
  c.dropPeriod = 100;  // ms
  dropper.Configure(c);
  out = Frames();
  // The clock counts microseconds, so a step is 10 ms and a period of 100 ms spans ten frames. 30
  // frames less 3 x 2 dropped leave 24.
  for (uint64_t t = 0; t < 300000; t += 10000) {  // 30 frames over three periods
    now = t;
    dropper.DropFrame(Frame(t));
  }
  EXPECT_EQ(24u, out.stamps.size()) << "two dropped in each of three periods";
  // The drops fall at the start of a period: stamps 0 and 10000 are gone, so 20000 is the first to
  // pass.
  EXPECT_EQ(20000u, out.stamps.front());

  c.enabled = false;
  dropper.Configure(c);
  out = Frames();
  // The one-shot drop works with the periodic one disabled, and takes just the next frame, stamp
  // 0.
  dropper.DropOneFrame(true);
  for (int i = 0; i < 3; ++i) dropper.DropFrame(Frame(i));
  EXPECT_EQ((std::vector<uint64_t>{1, 2}), out.stamps);
}

TEST(FrameStagesTest, SchedulerRestampsOntoRealTimeAndDropsWhileOff) {
  std::atomic<uint64_t> now{5000000};
  Vireo::NetRealTimeScheduler scheduler([&] { return now.load(); });
  Frames out;
  scheduler.Subscribe(out.Functor());
  scheduler.ScheduleFrame(Frame(100));
  EXPECT_TRUE(out.stamps.empty()) << "transmission is off until asked for";
  scheduler.TransmitFrames(true);
  // This frame ties source stamp 100 to the clock's 5000000. The next is 250 later at the source,
  // so it leaves at 5000250 although the clock has not moved.
  scheduler.ScheduleFrame(Frame(100));
  scheduler.ScheduleFrame(Frame(350));
  EXPECT_EQ((std::vector<uint64_t>{5000000, 5000250}), out.stamps);
  scheduler.EnableSchedule(false);
  scheduler.ScheduleFrame(Frame(400));
  EXPECT_EQ(2u, out.stamps.size());
  scheduler.EnableSchedule(true);
  // A jump of the source's time base ties the relation again.
  scheduler.ScheduleFrame(Frame(900000000));
  // The old relation would have given 5000000 + 899999900; the frame takes the clock's present
  // value instead.
  EXPECT_EQ(5000000u, out.stamps.back());
  // One frame refused before transmission was on, and one while the schedule was disabled.
  EXPECT_EQ(2u, scheduler.GetDroppedCount());
}

TEST(FrameStagesTest, ImpairerDelaysByShapeWithoutReordering) {
  Vireo::NetTimeImpairer::Config_t c;
  c.enabled = true;
  c.period = 100;  // ms
  c.amplitude = 10;
  c.secondAmplitude = 4;
  struct Case {
    Vireo::NetTimeImpairer::Shape_e shape;
    // Position and delay are in microseconds, the configured amplitudes in ms. The square gives
    // the first amplitude in the first half of the period and the second in the other half; the
    // triangle starts at 0 and peaks at a quarter (10 ms) and at three quarters (4 ms).
    uint64_t at;
    uint64_t delay;
  } cases[] = {
      {Vireo::NetTimeImpairer::ShapeSquare, 10000, 10000}, {Vireo::NetTimeImpairer::ShapeSquare, 60000, 4000},
      {Vireo::NetTimeImpairer::ShapeTriangle, 0, 0},       {Vireo::NetTimeImpairer::ShapeTriangle, 25000, 10000},
      {Vireo::NetTimeImpairer::ShapeTriangle, 75000, 4000}, {Vireo::NetTimeImpairer::ShapeSine, 25000, 10000},
      {Vireo::NetTimeImpairer::ShapeNone, 25000, 10000},  // other shapes read as sine
  };
  for (const Case& k : cases) {
    c.shape = k.shape;
    EXPECT_EQ(k.delay, Vireo::NetTimeImpairer::GetDelay(c, k.at)) << k.shape << " at " << k.at;
  }
  Vireo::NetTimeImpairer impairer;
  Frames out;
  impairer.Subscribe(out.Functor());
  impairer.ImpairFrame(Frame(7));
  EXPECT_EQ(7u, out.stamps.back()) << "disabled: unchanged";
  c.shape = Vireo::NetTimeImpairer::ShapeSquare;
  impairer.Configure(c);
  impairer.ImpairFrame(Frame(49000));  // +10 ms
  impairer.ImpairFrame(Frame(51000));  // +4 ms would put it before the previous one
  EXPECT_EQ(59000u, out.stamps[1]);
  // 51000 + 4000 = 55000 would lie before the 59000 already sent, so the stamp is raised to 59000.
  // Equal stamps are accepted, falling ones are not.
  EXPECT_EQ(59000u, out.stamps[2]);
}

// Configuring raises both states back to back whatever the string, so what subscribers see depends
// on the base class alone.
class TestOutput : public Vireo::NetOutputIf {
 public:
  void SendFrame(const Vireo::EthFrame&) override {}
  void ConfigureIf(const std::string&) override {
    RaiseConfigState(ConfigStateConfiguring);
    RaiseConfigState(ConfigStateConfigured);
  }
  void SetTimeout(uint64_t) override {}
};

struct States {
  void Take(Vireo::NetOutputIf::ConfigState_e s) { seen.push_back(s); }
  Vireo::NetOutputIf::ConfigStateFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&States::Take).Bind<&States::Take>(this);
  }
  std::vector<unsigned int> seen;
};

TEST(FrameStagesTest, OutputReportsItsCurrentStateToANewSubscriber) {
  TestOutput output;
  States early, late;
  output.SubscribeConfigState(early.Functor());
  EXPECT_EQ((std::vector<unsigned int>{1}), early.seen) << "1 until first configured";
  output.ConfigureIf("eth1");
  output.SubscribeConfigState(late.Functor());
  // The first 1 came with the subscription; the configuration then raised configuring (1) and
  // configured (0).
  EXPECT_EQ((std::vector<unsigned int>{1, 1, 0}), early.seen);
  EXPECT_EQ((std::vector<unsigned int>{0}), late.seen) << "a subscriber after the configuration learns it at once";
  output.UnsubscribeConfigState(early.Functor());
  output.ConfigureIf("eth1");
  EXPECT_EQ(3u, early.seen.size());
  EXPECT_EQ((std::vector<unsigned int>{0, 1, 0}), late.seen);
}

}  // namespace
