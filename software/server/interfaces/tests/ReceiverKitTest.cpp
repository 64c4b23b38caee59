// The receivers' shared pieces where they hold logic of their own: the selection getters
// and the streaming rule over every form the selection variables take, and the plug-in slot
// torn down and set up again while status reads run.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverFixture.h"
#include "ReceiverKit.h"

namespace {

class ReceiverKitTest : public ReceiverFixture {};

TEST_F(ReceiverKitTest, SelectionGettersAndTheStreamingRule) {
  struct Case_t {
    const char* name;
    const char* active;  // inputInputActive; null leaves it unset
    const char* primary;
    const char* backup;
    int type, primaryId, backupId, activeId;
    bool srtStreams;  // SRT (6) streams: on air, or the primary while the backup plays
  };
  const std::vector<Case_t> cases = {
      {"primary on air", "1", ".6", ".2", 1, 6, 2, 6, true},
      {"backup on air", "2", ".6", ".2", 2, 6, 2, 2, true},
      {"SRT the backup, on air", "2", ".2", ".6", 2, 2, 6, 6, true},
      {"SRT the backup, idle", "1", ".2", ".6", 1, 2, 6, 2, false},
      {"side unset", nullptr, ".6", ".2", 0, 6, 2, 0, true},
      {"side out of range", "3", ".2", ".11", 3, 2, 11, 0, false},
      {"side not a number", "x", ".2", ".6", 0, 2, 6, 0, false},
      {"sources unset", "1", nullptr, nullptr, 1, 0, 0, 0, false},
      {"source rows of more parts", "2", ".6.1", ".10.3", 2, 6, 10, 10, true},
      {"framework's unset text", "1", "<CNotSet>", ".6", 1, 0, 6, 0, false},
  };
  for (const Case_t& c : cases) {
    // A fresh engine per case: "unset" must mean never written.
    ReceiverRig rig;
    if (c.active) rig.Set("inputInputActive", ".0", c.active);
    if (c.primary) rig.Set("inputPrimarySrc", ".0", c.primary);
    if (c.backup) rig.Set("inputBackupSrc", ".0", c.backup);
    Talon::CServerDataEngine& e = rig.m_Engine;
    EXPECT_EQ(InputSelection::GetActiveInputType(e), c.type) << c.name;
    EXPECT_EQ(InputSelection::GetPrimarySrcInputId(e), c.primaryId) << c.name;
    EXPECT_EQ(InputSelection::GetBackupSrcInputId(e), c.backupId) << c.name;
    EXPECT_EQ(InputSelection::GetActiveInputId(e), c.activeId) << c.name;
    EXPECT_EQ(InputSelection::ShouldStream(e, INPUT_SRT), c.srtStreams) << c.name;
  }
}

// A plug-in's stream object: counts the live ones, and fails a read after its end.
struct Stream {
  explicit Stream(std::atomic<int>& live) : live(live) { ++live; }
  ~Stream() {
    alive = false;
    --live;
  }
  int Read() const { return alive ? 1 : -1000; }
  std::atomic<int>& live;
  std::atomic<bool> alive{true};
  std::vector<std::string> subscriptions;
};

TEST_F(ReceiverKitTest, PluginSlotSetsUpAndTearsDownUnderStatusReads) {
  std::atomic<int> live{0};
  PluginSlot<Stream> slot;
  std::vector<std::string> order;
  EXPECT_FALSE(slot.SetUp([] { return static_cast<Stream*>(nullptr); }, [&](Stream&) { order.push_back("x"); }));
  EXPECT_TRUE(slot.Empty());
  EXPECT_TRUE(order.empty());  // nothing made, nothing subscribed

  // The receiver's order of subscriptions is kept as given, both ways.
  ASSERT_TRUE(slot.SetUp([&] { return new Stream(live); }, [&](Stream& s) {
    order.push_back("count");
    order.push_back("packets");
    s.subscriptions = order;
  }));
  EXPECT_EQ(slot.Current()->subscriptions, (std::vector<std::string>{"count", "packets"}));
  slot.TearDown([&](Stream&) {
    order.push_back("-packets");
    order.push_back("-count");
  });
  EXPECT_EQ(order, (std::vector<std::string>{"count", "packets", "-packets", "-count"}));
  EXPECT_TRUE(slot.Empty());
  EXPECT_EQ(live.load(), 0);
  slot.TearDown([&](Stream&) { ADD_FAILURE() << "detached an empty slot"; });

  // Readers hold what they read for a while; the object must outlive every reader.
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0}, bad{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 3; ++i)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (std::shared_ptr<Stream> s = slot.Current()) {
          std::this_thread::yield();
          if (s->Read() != 1) ++bad;
          ++reads;
        }
      }
    });
  for (int round = 0; round < 2000; ++round) {
    slot.SetUp([&] { return new Stream(live); }, [](Stream&) {});
    slot.TearDown([](Stream&) {});
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(live.load(), 0);  // every object went with its last reader
}

}  // namespace
