/*
 * Tests the settings cache on its own and then the base class that fills and applies it. The cache
 * tests follow the changed marks through writes, repeats, clearing and removal, and check that the
 * logged form hides secrets. The last test sends writes through ExecuteOp and calls ApplySettings
 * by hand, with no transaction applier involved.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "OpExecuterBase.h"
#include "VarCache.h"
#include "talon/COpS.h"
#include "talon/CServerDataEngine.h"
#include "talon/CTxnS.h"

namespace {

TEST(VarCache, ChangesAndClearing) {
  VarCache cache;
  EXPECT_FALSE(cache.HasChanged());
  // Asking for a setting never written gives a null parameter, not an error.
  EXPECT_TRUE(cache.GetValue("L", ".1").IsNull());
  EXPECT_FALSE(cache.HasChanged("L", ".1"));

  EXPECT_TRUE(cache.SetValue("L", ".1", "5"));
  EXPECT_TRUE(cache.SetValue("M", ".1", "x"));
  EXPECT_TRUE(cache.HasChanged());
  // Both settings were written for the same instance, which is listed once.
  EXPECT_EQ(cache.GetChangedInsts(), (std::set<std::string>{".1"}));
  // The same text again does not clear the mark set earlier in the transaction.
  EXPECT_FALSE(cache.SetValue("L", ".1", "5"));
  EXPECT_TRUE(cache.HasChanged("L", ".1"));

  cache.ClearChangedFlags();
  EXPECT_FALSE(cache.HasChanged());
  EXPECT_FALSE(cache.HasChanged("L", ".1"));
  EXPECT_TRUE(cache.GetChangedInsts().empty());
  EXPECT_EQ(cache.GetValue("L", ".1").ToString(), "5");
  // Clearing keeps the values, so the same text is compared with the stored 5 and is no change.
  EXPECT_FALSE(cache.SetValue("L", ".1", "5"));
  EXPECT_FALSE(cache.HasChanged());
  EXPECT_TRUE(cache.SetValue("L", ".1", "6"));
}

TEST(VarCache, RemoveTheLastInstanceRemovesTheLabel) {
  VarCache cache;
  cache.SetValue("L", ".1", "a");
  cache.SetValue("L", ".2", "b");
  cache.RemoveFromCache("L", ".1");
  EXPECT_EQ(cache.GetInsts("L"), (std::set<std::string>{".2"}));
  cache.RemoveFromCache("L", ".2");
  EXPECT_FALSE(cache.DoesVarExist("L", ".2"));
  EXPECT_TRUE(cache.GetInsts("L").empty());
  EXPECT_FALSE(cache.Tree().KeyExists("L"));
  EXPECT_TRUE(cache.HasChanged()) << "removal leaves the changed state alone";
  // Removing a setting that was never there does nothing.
  cache.RemoveFromCache("absent", ".9");
}

TEST(VarCache, LoggedFormHidesSecrets) {
  VarCache cache;
  cache.SetValue("srtinputPassphrase", ".1", "topsecret123");
  cache.SetValue("zltpinputKey", ".1", "abcdef");
  cache.SetValue("srtinputPort", ".1", "5000");
  std::ostringstream out;
  out << cache;
  EXPECT_EQ(out.str().find("topsecret123"), std::string::npos);
  EXPECT_EQ(out.str().find("abcdef"), std::string::npos);
  // The port is no secret, so it must stay readable; a form that masked everything would fail
  // here.
  EXPECT_NE(out.str().find("5000"), std::string::npos);
  // Masking touches only the printed copy: the cache still returns the real pass phrase.
  EXPECT_EQ(cache.GetValue("srtinputPassphrase", ".1").ToString(), "topsecret123");
}

// Counts both phases and keeps the value seen while applying, which shows that the cache is
// already up to date by then.
class Recorder : public OpExecuterBase {
 public:
  int applied = 0;
  int handled = 0;
  std::string lastApplied;

 protected:
  void DoApplySettings(const VarCache& cache) override {
    ++applied;
    lastApplied = cache.GetValue("L", ".1").ToString();
  }
  void HandleOps(Talon::COpS&, Talon::CTxnS&, Talon::CServerDataEngine&) override { ++handled; }
};

TEST(OpExecuterBase, RecordsWritesAndAppliesOncePerChange) {
  Talon::CServerDataEngine engine("");
  Talon::CTxnS txn;
  Recorder r;
  // The value is the number 5, but the cache keeps its text, so "5" is expected below.
  Talon::COpS a("L", Talon::COid(".1"), Talon::CParam(5));
  Talon::COpS b("M", Talon::COid(".1"), Talon::CParam("x"));
  r.ExecuteOp(a, txn, engine);
  r.ExecuteOp(b, txn, engine);
  // HandleOps has run once per write, before anything is applied.
  EXPECT_EQ(r.handled, 2);
  r.ApplySettings();
  EXPECT_EQ(r.applied, 1);
  EXPECT_EQ(r.lastApplied, "5");
  r.ExecuteOp(a, txn, engine);  // same value: no change
  r.ApplySettings();
  EXPECT_EQ(r.applied, 1);
  // Removal drops the stored text, so the next write has nothing to compare with and counts as a
  // change even with the same value.
  r.RemoveFromCache("L", ".1");
  r.ExecuteOp(a, txn, engine);  // a first write again
  r.ApplySettings();
  EXPECT_EQ(r.applied, 2);
}

}  // namespace
