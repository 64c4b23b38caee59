// Delivery rules: re-entrant writes from inside sinks, deliveries to one object never
// overlapping (writers on several threads plus client transactions), and a blocked sink
// holding up neither other objects nor reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "CSchedule.h"
#include "EngineSupport.h"
#include "TestSupport.h"
#include "talon/CDbThread.h"
#include "talon/DbWorker.h"

using namespace Talon;

namespace {

class DeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TalonTest::DeclareTestModel();
    engine.CreateGroup("TGroup", COid(1), nullptr);
  }
  CServerDataEngine engine{""};
};

// A control object as the server builds them: no lock of its own, state touched by
// ExecuteOp, HandleEvent and HandleTalonEvent. It counts how many of its calls run at
// once; any overlap is a fault.
class Unlocked : public ITalonHandler, public IManagedEventSink {
 public:
  void Enter() {
    int now = ++inFlight;
    if (now > maxInFlight) maxInFlight = now;
    ++calls;
    std::this_thread::yield();
    plainCounter = plainCounter + 1;  // unsynchronised on purpose: the engine serializes
    --inFlight;
  }
  void HandleEvent(const std::string&, const COid&, const std::string&, const std::string&, const CParam&) override {
    Enter();
  }
  void ExecuteOp(COpS&, CTxnS&, CServerDataEngine&) override { Enter(); }
  void HandleTalonEvent(TalonEvent_e) override { Enter(); }

  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};
  std::atomic<int> calls{0};
  int plainCounter = 0;
};

}  // namespace

TEST_F(DeliveryTest, SinksMayWriteFromInsideHandleEvent) {
  // A sink that, on a change of tgStatus, writes tgOther (which it also watches) and,
  // on tgOther, writes tgStatus back until the values meet: nested deliveries on the
  // writer's thread, ending because an unchanged value raises no event.
  struct PingPong : IManagedEventSink {
    CServerDataEngine* e;
    std::vector<std::string> seen;
    std::thread::id thread;
    bool otherThread = false;
    void HandleEvent(const std::string& label, const COid& inst, const std::string&, const std::string& v,
                     const CParam&) override {
      if (std::this_thread::get_id() != thread) otherThread = true;
      seen.push_back(label + "=" + v);
      int n = CParam(v).ToInt32();
      if (label == "tgStatus" && n < 3) e->UpdateVar("tgOther", inst, std::to_string(n + 1));
      if (label == "tgOther") e->UpdateVar("tgStatus", inst, v);
    }
  } sink;
  sink.e = &engine;
  sink.thread = std::this_thread::get_id();
  engine.SubscribeVar("tgStatus", &sink, ".%");
  engine.SubscribeVar("tgOther", &sink, ".1");
  engine.UpdateVar("tgStatus", COid(1), "1");
  std::vector<std::string> expect = {"tgStatus=1", "tgOther=2", "tgStatus=2", "tgOther=3", "tgStatus=3"};
  EXPECT_EQ(sink.seen, expect);
  EXPECT_FALSE(sink.otherThread);
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tgOther", COid(1)).Val().ToString(), "3");
}

TEST_F(DeliveryTest, DeliveriesToOneObjectNeverOverlap) {
  Unlocked obj;
  engine.CreateGroup("TGroup", COid(2), &obj);
  engine.SubscribeVar("tgStatus", &obj, ".%");
  engine.SubscribeVar("tgOther", &obj, ".%");
  engine.RegTalonEventHandler(obj);

  const int kRounds = 300;
  std::atomic<bool> go{false};
  auto writer = [&](const char* label, int inst) {
    while (!go) std::this_thread::yield();
    CDataEngine::AttachThread();
    for (int i = 0; i < kRounds; ++i) engine.UpdateVar(label, COid(inst), std::to_string(i + 1));
    CDataEngine::DetachThread();
  };
  std::thread a(writer, "tgStatus", 1);
  std::thread b(writer, "tgOther", 2);
  std::thread c([&] {
    while (!go) std::this_thread::yield();
    for (int i = 0; i < kRounds / 3; ++i) {
      CTxn t;
      t.AddOp(COp("tgSetting", COid(2), CParam(i % 100)));
      engine.ExecuteTxn("talon.uigate", t);
    }
  });
  go = true;
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(obj.maxInFlight.load(), 1);
  EXPECT_EQ(obj.plainCounter, obj.calls.load());
  EXPECT_GE(obj.calls.load(), 2 * kRounds);
}

TEST_F(DeliveryTest, ABlockedSinkHoldsUpNeitherOtherObjectsNorReads) {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  struct Blocker : IManagedEventSink {
    std::function<void()> body;
    void HandleEvent(const std::string&, const COid&, const std::string&, const std::string&, const CParam&) override {
      body();
    }
  } blocker;
  blocker.body = [&] {
    std::unique_lock<std::mutex> lock(m);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  };
  TalonTest::Recorder other;
  engine.SubscribeVar("tgStatus", &blocker, ".1");
  engine.SubscribeVar("tgOther", &other, ".1");

  std::thread t([&] { engine.UpdateVar("tgStatus", COid(1), "9"); });
  {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return entered; });
  }
  // While the blocker waits inside its delivery: reads, writes and other sinks go on.
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tgStatus", COid(1)).Val().ToString(), "9");
  engine.UpdateVar("tgOther", COid(1), "4");
  EXPECT_EQ(other.Events().size(), 1u);
  CTxn txn;
  txn.AddOp(COp("tgSetting", COid(1), CParam("3")));
  EXPECT_TRUE(engine.ExecuteTxn("talon.server", txn).Success());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  t.join();
}

TEST_F(DeliveryTest, EngineThreadsStartParkedAndRunInOrder) {
  std::atomic<int> turns{0};
  std::atomic<bool> attached{false};
  {
    CDbThread thread(
        engine,
        [&] {
          attached = CDataEngine::IsThreadAttached();
          return ++turns < 3;  // the body's false ends the loop
        },
        0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(turns.load(), 0);  // parked until Run
    EXPECT_TRUE(thread.Run());
    // Generous bound: the destructor cancels the loop, so it must not come before three turns.
    for (int i = 0; i < 10000 && turns < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(turns.load(), 3);
  EXPECT_TRUE(attached.load());

  std::vector<int> order;
  {
    DbWorker worker(engine, 0);
    for (int i = 0; i < 50; ++i) worker.AddWork([&order, i] { order.push_back(i); });
    worker.WaitIdle();
    EXPECT_EQ(order.size(), 50u);
    for (int i = 50; i < 60; ++i) worker.AddWork([&order, i] { order.push_back(i); });
  }  // destruction runs what is queued
  ASSERT_EQ(order.size(), 60u);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(order[i], i);
}

// An engine thread running a schedule with no job due is cancelled at once: Cancel wakes
// the schedule's wait.
TEST_F(DeliveryTest, EngineThreadOnAnIdleScheduleCancelsPromptly) {
  XP::CSchedule schedule;
  CDbThread thread(engine, [&schedule] { return schedule.ProcessSchedule(); }, 0);
  ASSERT_TRUE(thread.Run());
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // now waiting on the empty queue
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(thread.Cancel());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// An owner destroyed while another thread delivers to it: its destructor unsubscribes and
// waits for that delivery, so the sink's members outlive every call (ASan watches). A sink
// leaving from inside its own delivery does not wait for itself. No delivery lock stays
// behind once its objects are gone.
TEST_F(DeliveryTest, UnsubscribingWaitsForADeliveryOnAnotherThreadButNotForItsOwn) {
  const size_t locksBefore = Engine::ObjectLock::LiveCount();
  std::atomic<bool> entered{false}, finished{false};
  struct Slow : IManagedEventSink {
    Slow(CServerDataEngine& e, std::atomic<bool>& entered, std::atomic<bool>& finished)
        : engine(e), entered(entered), finished(finished) {}
    ~Slow() override { engine.UnsubscribeAllAndWait(this); }
    void HandleEvent(const std::string&, const COid&, const std::string&, const std::string& v,
                     const CParam&) override {
      entered = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      seen.push_back(v);  // the members are still there
      finished = true;
    }
    CServerDataEngine& engine;
    std::atomic<bool>& entered;
    std::atomic<bool>& finished;
    std::vector<std::string> seen;
  };
  auto* slow = new Slow(engine, entered, finished);
  engine.SubscribeVar("tgStatus", slow, ".%");
  std::thread writer([this] { engine.UpdateVar("tgStatus", COid(1), "1"); });
  while (!entered) std::this_thread::yield();
  delete slow;
  EXPECT_TRUE(finished) << "the sink went while its delivery ran";
  writer.join();

  struct Leaver : IManagedEventSink {
    explicit Leaver(CServerDataEngine& e) : engine(e) {}
    void HandleEvent(const std::string&, const COid&, const std::string&, const std::string&,
                     const CParam&) override {
      ++calls;
      engine.UnsubscribeAllAndWait(this);
    }
    CServerDataEngine& engine;
    int calls = 0;
  } leaver(engine);
  engine.SubscribeVar("tgStatus", &leaver, ".%");
  engine.UpdateVar("tgStatus", COid(1), "2");
  engine.UpdateVar("tgStatus", COid(1), "3");
  EXPECT_EQ(leaver.calls, 1);
  EXPECT_EQ(Engine::ObjectLock::LiveCount(), locksBefore);
}
