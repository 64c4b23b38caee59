// The transaction applier against a real data engine: client transactions reach the
// objects' caches, and the end of each transaction applies every changed object once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "OpExecuterBase.h"
#include "TxnExecuter.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxn.h"
#include "talon/CTxnS.h"
#include "talon/CVarSpecFactory.h"

namespace {

// Filled by all objects in the order they are applied; SetUp empties it, since it outlives each
// test.
std::vector<const void*> g_order;

// Counts how often its settings are applied, which is what tells one application per transaction
// from one per write.
class Object : public OpExecuterBase {
 public:
  int applied = 0;

 protected:
  void DoApplySettings(const VarCache&) override {
    ++applied;
    g_order.push_back(this);
  }
};

class Applier : public ::testing::Test {
 protected:
  void SetUp() override {
    Talon::CVarSpecFactory::DeclareGroup("ApplierTest", false);
    for (const char* label : {"appliertestA", "appliertestB"})
      Talon::CVarSpecFactory::DeclareVar("ApplierTest", Talon::CVarSpec(label, Talon::SCHEMA_SETTING));
    m_engine.reset(new Talon::CServerDataEngine(""));
    // From here the engine itself reports the end of each transaction to the applier, so the tests
    // need not call it after Write.
    m_engine->RegTalonEventHandler(m_applier);
    g_order.clear();
  }

  // Puts all the writes into one transaction, so that they share a single end event.
  Talon::CRet Write(std::initializer_list<Talon::COp> ops) {
    Talon::CTxn txn;
    for (const auto& op : ops) txn.AddOp(op);
    return m_engine->ExecuteTxn(Talon::DB_AUTH_USER, txn);
  }

  std::unique_ptr<Talon::CServerDataEngine> m_engine;
  TxnExecuter m_applier;
};

TEST_F(Applier, SeveralWritesToOneObjectApplyOnce) {
  Object a, b, unregistered;
  m_engine->CreateGroup("ApplierTest", Talon::COid(1), &a);
  m_engine->CreateGroup("ApplierTest", Talon::COid(2), &b);
  // Gets writes from the engine like the others but is never given to the applier.
  m_engine->CreateGroup("ApplierTest", Talon::COid(3), &unregistered);
  EXPECT_TRUE(m_applier.AddOpExecuter(a));
  EXPECT_FALSE(m_applier.AddOpExecuter(a));
  EXPECT_TRUE(m_applier.AddOpExecuter(b));

  // Two changed settings of one object in one transaction lead to one application, not two.
  ASSERT_TRUE(Write({Talon::COp("appliertestA", ".1", "1"), Talon::COp("appliertestB", ".1", "2")}).Success());
  EXPECT_EQ(a.applied, 1);
  EXPECT_EQ(b.applied, 0) << "not changed: not applied";

  ASSERT_TRUE(Write({Talon::COp("appliertestA", ".3", "1")}).Success());
  EXPECT_EQ(a.applied, 1);
  EXPECT_EQ(unregistered.applied, 0);
  // The write did reach the object's cache; without registration nothing applies it.
  EXPECT_EQ(unregistered.Cache().GetValue("appliertestA", ".3").ToString(), "1");

  // One transaction that changes two objects: each is applied once, a for the second time and b
  // for the first.
  ASSERT_TRUE(Write({Talon::COp("appliertestA", ".1", "9"), Talon::COp("appliertestA", ".2", "9")}).Success());
  EXPECT_EQ(a.applied, 2);
  EXPECT_EQ(b.applied, 1);
}

TEST_F(Applier, OrderIsByIdentityAndOtherEventsDoNothing) {
  std::unique_ptr<Object> objects[4];
  for (auto& o : objects) o.reset(new Object);
  // Added in the reverse of their creation, so that the order of application cannot be mistaken
  // for the order of registration.
  for (int i = 3; i >= 0; --i) m_applier.AddOpExecuter(*objects[i]);
  for (int i = 0; i < 4; ++i) m_engine->CreateGroup("ApplierTest", Talon::COid(10 + i), objects[i].get());
  ASSERT_TRUE(Write({Talon::COp("appliertestA", ".10", "1"), Talon::COp("appliertestA", ".11", "1"),
                     Talon::COp("appliertestA", ".12", "1"), Talon::COp("appliertestA", ".13", "1")})
                  .Success());
  ASSERT_EQ(g_order.size(), 4u);
  // std::less gives a total order even for pointers to unrelated objects, which a plain comparison
  // does not promise.
  EXPECT_TRUE(std::is_sorted(g_order.begin(), g_order.end(), std::less<const void*>()));

  Talon::COpS op("appliertestB", Talon::COid(".10"), "x");
  Talon::CTxnS txn;
  // Called directly, outside an engine transaction, so the change stays pending and the events
  // below can be sent by hand.
  objects[0]->ExecuteOp(op, txn, *m_engine);
  m_applier.HandleTalonEvent(Talon::TALON_EVENT_NONE);
  // Still 1 from the transaction above: an event other than the end of a transaction leaves the
  // change pending.
  EXPECT_EQ(objects[0]->applied, 1);
  m_applier.HandleTalonEvent(Talon::TALON_EVENT_TXN_END);
  EXPECT_EQ(objects[0]->applied, 2);
}

TEST_F(Applier, ClearedBeforeShutdownAppliesNothing) {
  auto object = std::make_unique<Object>();
  m_engine->CreateGroup("ApplierTest", Talon::COid(20), object.get());
  m_applier.AddOpExecuter(*object);
  // Shows that the object was registered and applied, so that the silence after Clear means
  // something.
  ASSERT_TRUE(Write({Talon::COp("appliertestA", ".20", "1")}).Success());
  EXPECT_EQ(object->applied, 1);
  // Shutdown: the applier is emptied before the first registered object goes.
  m_applier.Clear();
  object.reset();
  Write({Talon::COp("appliertestA", ".20", "2")});  // must not reach the destroyed object
  // The set is empty by now, so the event visits no object.
  m_applier.HandleTalonEvent(Talon::TALON_EVENT_TXN_END);
}

}  // namespace
