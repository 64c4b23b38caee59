// Condition rules: a condition written by the framework from the values its rule lists,
// at start and on every change, with the listed and context values as extra data.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "TempRoot.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonFunctorFactory.h"
#include "talon/CTalonServer.h"
#include "talon/CVarSpecFactory.h"

using namespace Talon;

namespace {

// Rows .2 and .4 have the condition; .1 and .3 have only the unit's statuses.
void DeclareRuleModel() {
  // CVarSpecFactory holds its specs for the whole process while SetUp calls this before each test,
  // so a static local loads the model on the first call and later calls reuse the stored result.
  static bool done = [] {
    // Only raisedWhen decides: rtState must be 2 or 3 and rtMonitored must be 1. The list mixes a
    // number and a text on purpose, as both forms are accepted. The context names add data to the
    // write but have no say in the value.
    CParam model(R"({"groups": {
      "RtUnit": {"kind": "list", "vars": {
        "rtState": {"kind": "status", "type": "int", "default": "1"},
        "rtMonitored": {"kind": "status", "type": "int", "default": "1"},
        "rtError": {"kind": "status", "type": "int", "default": "0"}}},
      "RtDetail": {"kind": "list", "vars": {"rtDetail": {"kind": "status"}}},
      "RtCond": {"kind": "list", "vars": {
        "rtCond": {"kind": "condition", "type": "int",
                   "raisedWhen": {"rtState": [2, "3"], "rtMonitored": [1]}, "context": ["rtDetail", "rtError"]},
        "rtOwnCond": {"kind": "condition", "type": "int"}}}}})",
                 true);
    return CVarSpecFactory::LoadModel(model);
  }();
  ASSERT_TRUE(done);
}

// Supplies the log text for rtCond: 2 gives a raised text with transition 3, 1 a cleared text with
// transition 2. Any other value reports failure instead of returning a text.
class RtCondMsgBuilder : public CTalonFunctor {
 public:
  CRet Execute(const CParam& p, CDataEngine&) override {
    CRet r;
    int v = p["newVal"].ToInt32(0);
    if (v != 1 && v != 2) return r.Success(false);
    r.Val()["msg"] = v == 2 ? "Rt raised" : "Rt cleared";
    r.Val()["transition"] = v == 2 ? 3 : 2;
    return r;
  }
};
// The key ends in the label of the condition, which is how the event log finds the builder. As a
// namespace-scope object it registers before main runs, so before a server exists.
CTalonFunctorCreator<RtCondMsgBuilder> s_rtBuilder("kestrel.logmsg.rtCond");

// Keeps the extra data of every change of the condition.
class CondSink : public IManagedEventSink {
 public:
  void HandleEvent(const std::string&, const COid& inst, const std::string&, const std::string& newVal,
                   const CParam& extra) override {
    std::lock_guard<std::mutex> g(m_lock);
    changes.push_back({inst.OidStr(), newVal, extra});
  }
  struct Change_t {
    std::string inst, value;
    CParam extra;
  };
  // Hands out a copy taken under the lock, so a test can walk through it while HandleEvent may
  // still append.
  std::vector<Change_t> Changes() {
    std::lock_guard<std::mutex> g(m_lock);
    return changes;
  }

 private:
  std::mutex m_lock;
  std::vector<Change_t> changes;
};

// Shaped like a main() argument vector, with the count of 1 passed beside it and a null at the
// end. The const_cast only satisfies the type: the literal must not be written to.
char* s_argv[] = {const_cast<char*>("kestreld"), nullptr};

// SetUp stops after StartServer, and each test calls StartListening itself. The rules begin to
// work at that second step, so a test can put values in place before they are first applied.
class ConditionRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The model comes first because the CreateList calls below refer to its groups by name.
    DeclareRuleModel();
    m_opts.reset(new CServerOpts(1, s_argv, "", ""));
    m_server.reset(new CTalonServer(*m_opts, ""));
    CServerDataEngine& e = Engine();
    e.CreateList("RtUnit", COid(0), nullptr);
    e.CreateList("RtDetail", COid(0), nullptr);
    e.CreateList("RtCond", COid(0), nullptr);
    // Units get four rows but conditions only .2 and .4, so .1 and .3 can show what happens where
    // the rule holds and no condition exists.
    for (int row = 1; row <= 4; ++row) e.InsertRow("RtUnit", COid(0), COid(row));
    e.InsertRow("RtCond", COid(0), COid(2));
    e.InsertRow("RtCond", COid(0), COid(4));
    // .2.1 and .2.2 lie below instance .2, while .21 merely starts with the same text. It is here
    // to catch a lookup that compares instances as plain strings.
    for (const char* d : {".2.1", ".2.2", ".21"}) {
      CParam v;
      v["rtDetail"] = std::string("detail") + d;
      e.InsertRow("RtDetail", COid(0), COid(d), v);
    }
    // Subscribed before the rules start, so a change made by their first application is recorded
    // too.
    e.SubscribeVar("rtCond", &m_sink, ".%");
    ASSERT_TRUE(m_server->StartServer());
  }
  void TearDown() override {
    // Must come before the reset: Engine() goes through m_server, and the engine knows the sink by
    // its address.
    Engine().UnsubscribeAll(&m_sink);
    m_server.reset();
  }
  CServerDataEngine& Engine() { return m_server->GetDataEngine(); }
  void Set(const char* label, const char* inst, const std::string& value) { Engine().UpdateVar(label, COid(inst), value); }
  // Answers "(none)" when the read fails, so a missing row cannot be confused with an empty value.
  std::string Cond(const char* inst, const char* label = "rtCond") {
    CRet r = Engine().GetVar(DB_AUTH_USER, label, COid(inst), true);
    return r.Success() ? r.Val().ToString() : "(none)";
  }
  size_t Entries() { return m_server->GetEventLog().GetEntries().Length(); }

  // Members are destroyed in reverse order, so the options declared before the server outlive it.
  TempRoot m_root;
  std::unique_ptr<CServerOpts> m_opts;
  std::unique_ptr<CTalonServer> m_server;
  CondSink m_sink;
};

}  // namespace

// With rtState 3 and rtMonitored at its default 1, row .2 meets the rule before it is applied, so
// starting must move it from 1 to 2 without a further change. Row .4 already holds 1, the value
// the rule gives it, so no cleared entry appears.
TEST_F(ConditionRulesTest, StartRaisesWhatIsAlreadyBadOnceAndLogsNothingForHealthyRows) {
  Set("rtState", ".2", "3");
  EXPECT_EQ(Cond(".2"), "1");  // not started: nothing follows the rule yet
  ASSERT_TRUE(m_server->StartListening());
  EXPECT_EQ(Cond(".2"), "2");
  EXPECT_EQ(Cond(".4"), "1");
  ASSERT_EQ(Entries(), 1u);
  EXPECT_EQ(m_server->GetEventLog().GetEntries()[0]["msg"].ToString(), "Rt raised");
  // Applying the rules again (more declared later) raises nothing twice.
  m_server->GetConditionRules().Start();
  // Row .2 already holds 2 when the rules are applied again, so neither the log nor the subscriber
  // gets a second change.
  EXPECT_EQ(Entries(), 1u);
  ASSERT_EQ(m_sink.Changes().size(), 1u);
}

TEST_F(ConditionRulesTest, RaisedOnlyWhileEveryListedVariableHoldsOneOfItsValues) {
  ASSERT_TRUE(m_server->StartListening());
  const struct {
    const char* label;
    const char* value;
    // Value expected in rtCond at .2 once this step is written; the steps build on each other, so
    // their order matters.
    const char* cond;
  } steps[] = {
      {"rtState", "2", "2"},     {"rtState", "3", "2"},  // either value of the list
      {"rtMonitored", "0", "1"}, {"rtState", "2", "1"},  // one listed variable fails: cleared
      {"rtMonitored", "1", "2"}, {"rtState", "4", "1"},
      {"rtState", "1", "1"},     {"rtState", "", "1"},
  };
  // Eight writes cross the edge four times: state 2 raises, 3 keeps it raised, monitored 0 clears,
  // state 2 stays cleared while unmonitored, monitored 1 raises, state 4 clears, and 1 and the
  // empty text leave it cleared.
  for (const auto& s : steps) {
    Set(s.label, ".2", s.value);
    EXPECT_EQ(Cond(".2"), s.cond) << s.label << "=" << s.value;
  }
  EXPECT_EQ(Cond(".4"), "1");  // another instance is not touched
  EXPECT_EQ(Entries(), 4u);    // raised, cleared, raised, cleared
}

TEST_F(ConditionRulesTest, TheWriteCarriesListedAndContextValuesAtTheInstanceAndBelow) {
  ASSERT_TRUE(m_server->StartListening());
  // rtError is context only, so these two writes change no condition. They are made before the
  // raise so that the 4 can be seen in its data, and the 9 of row .4 can be seen to stay out.
  Set("rtError", ".2", "4");
  Set("rtError", ".4", "9");
  Set("rtState", ".2", "2");
  std::vector<CondSink::Change_t> changes = m_sink.Changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].inst, ".2");
  EXPECT_EQ(changes[0].value, "2");
  // The rule's own variables appear beside the context ones, though the model lists them only
  // under raisedWhen. rtDetail has no row at .2 itself and contributes the rows below it; .21 is
  // left out. Parsing and serializing the literal again removes its spacing from the comparison.
  const CParam expected(R"({"condition": {"context": {
      "rtDetail": {".2.1": {"value": "detail.2.1"}, ".2.2": {"value": "detail.2.2"}},
      "rtError": {".2": {"value": "4"}},
      "rtMonitored": {".2": {"value": "1"}},
      "rtState": {".2": {"value": "2"}}}}})",
                        true);
  EXPECT_EQ(changes[0].extra.Serialize(), expected.Serialize());
  // The event log hands the same data to the builder as "extData".
  EXPECT_EQ(m_server->GetEventLog().GetEntries().Length(), 1u);
}

// Rows .3 and .1 both meet the rule, with state 2 or 3 and monitored 1, yet RtCond has no row
// there. The rule must not create one, nor log a raise for it.
TEST_F(ConditionRulesTest, NoWriteWhereTheConditionDoesNotExistAndOwnersKeepTheirs) {
  ASSERT_TRUE(m_server->StartListening());
  Set("rtState", ".3", "2");
  Set("rtMonitored", ".3", "1");
  Set("rtState", ".1", "3");
  EXPECT_EQ(Cond(".3"), "(none)");
  EXPECT_EQ(Cond(".1"), "(none)");
  // A condition without a rule keeps what its owner wrote.
  Set("rtOwnCond", ".2", "2");
  Set("rtState", ".2", "1");
  EXPECT_EQ(Cond(".2", "rtOwnCond"), "2");
  EXPECT_EQ(Entries(), 0u);
}

// Works on specs alone, without a server. Values of raisedWhen are kept as text whatever their
// JSON form, so the number 2 comes back as "2" and is also written out that way.
TEST(ConditionRuleSpecTest, ModelFormAndItsErrors) {
  CVarSpec spec;
  std::string err;
  ASSERT_TRUE(CVarSpec::FromParam(
      "xCond", CParam(R"({"kind": "condition", "raisedWhen": {"a": [2, "b"]}, "context": ["c"]})", true), spec, err))
      << err;
  // The JSON gives no default: a condition starts at 1, the cleared value, by its kind. The two
  // constructor calls further down show the same for conditions and an empty default for a status.
  EXPECT_EQ(spec.Default(), "1");
  ASSERT_TRUE(spec.HasRule());
  EXPECT_EQ(spec.RaisedWhen()[0].second, (std::vector<std::string>{"2", "b"}));
  EXPECT_EQ(spec.ToParam()["raisedWhen"].Serialize(), R"({"a":["2","b"]})");
  EXPECT_EQ(spec.ToParam()["context"].Serialize(), R"(["c"])");
  EXPECT_EQ(CVarSpec("yCond", SCHEMA_CONDITION, VAR_TYPE_INT).Default(), "1");
  EXPECT_EQ(CVarSpec("yStatus", SCHEMA_STATUS, VAR_TYPE_INT).Default(), "");

  const char* bad[] = {
      R"({"kind": "status", "raisedWhen": {"a": [1]}})",        // only conditions
      R"({"kind": "condition", "raisedWhen": {}})",             // names nothing
      R"({"kind": "condition", "raisedWhen": {"a": []}})",      // no values
      R"({"kind": "condition", "raisedWhen": {"a": 2}})",       // not a list
      R"({"kind": "condition", "raisedWhen": {"a": [1.5]}})",   // neither text nor integer
      R"({"kind": "condition", "raisedWhen": {"a": [1]}, "context": "b"})",
      R"({"kind": "condition", "context": ["b"]})",             // context without a rule
  };
  for (const char* b : bad) EXPECT_FALSE(CVarSpec::FromParam("xCond", CParam(b, true), spec, err)) << b;
}
