// Subscriptions change while packets flow: storms of subscribe and unsubscribe on several
// threads while 100,000 packets go through an input and the real-time timestamper, each
// unsubscribed object destroyed right after Unsubscribe (clean under AddressSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "vireo/TsInput.h"
#include "vireo/TsRtTimestamper.h"

namespace {

class FeedInput : public Vireo::TsInput {
 public:
  void Start() override {}
  void Stop() override {}
};

struct Listener {
  void Packet(const Vireo::TsPacket& p) {
    sum += p.GetPid();
    if (gone.load()) late.store(true);
  }
  void Stamped(const Vireo::TsPacket& p, unsigned long long) { Packet(p); }
  Vireo::TsInput::PacketFunctor_t PacketFunctor() {
    return XP::INTERNAL::GetFunctorFactory(&Listener::Packet).Bind<&Listener::Packet>(this);
  }
  Vireo::TsRtTimestamper::StampedFunctor_t StampedFunctor() {
    return XP::INTERNAL::GetFunctorFactory(&Listener::Stamped).Bind<&Listener::Stamped>(this);
  }
  uint64_t sum = 0;
  std::atomic<bool> gone{false};
  std::atomic<bool> late{false};
};

TEST(SubscriptionStormTest, ObjectsDestroyedRightAfterUnsubscribeWhilePacketsFlow) {
  FeedInput input;
  Vireo::TsRtTimestamper timestamper;
  // The server's wiring: the input feeds the timestamper.
  input.Subscribe(XP::INTERNAL::GetFunctorFactory(&Vireo::TsRtTimestamper::PutPacket)
                      .Bind<&Vireo::TsRtTimestamper::PutPacket>(&timestamper));
  std::atomic<bool> done{false};
  std::atomic<unsigned int> lateCalls{0};
  std::vector<std::thread> storms;
  for (int t = 0; t < 3; ++t) {
    storms.emplace_back([&, t] {
      while (!done.load()) {
        Listener* l = new Listener();
        if (t == 0) {
          input.Subscribe(l->PacketFunctor());
          std::this_thread::yield();
          input.Unsubscribe(l->PacketFunctor());
        } else {
          timestamper.Subscribe(l->StampedFunctor());
          std::this_thread::yield();
          timestamper.Unsubscribe(l->StampedFunctor());
        }
        l->gone.store(true);
        if (l->late.load()) lateCalls.fetch_add(1);
        delete l;  // AddressSanitizer reports any delivery that still reaches it
      }
    });
  }
  Vireo::TsPacket packet = VireoStreamTest::MakePacket(0x123, 0);
  for (int i = 0; i < 100000; ++i) input.SendPacket(packet);
  done.store(true);
  for (std::thread& t : storms) t.join();
  EXPECT_EQ(0u, lateCalls.load());
}

}  // namespace
