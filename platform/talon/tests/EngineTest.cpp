// Data engine: group and list instances, UpdateVar change rule, subscriptions and
// pattern reads with their table order.
#include <gtest/gtest.h>

#include <dirent.h>

#include "TestSupport.h"
#include "talon/CVarSpecFactory.h"

using namespace Talon;
using TalonTest::Recorder;

namespace {

// Drives an engine through its public calls and reads the results back, so the expected texts here
// pin down what callers may rely on. An engine test first creates a group or list instance, then
// writes through UpdateVar or InsertRow, and checks the outcome through the read calls or through
// the events a Recorder collected. Values live in the engine of one test, while declarations go
// through the static calls of CVarSpecFactory, which the engine consults. The ModelTest and
// VarSpecTest cases need no engine and question the factory or a CVarSpec directly.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override { TalonTest::DeclareTestModel(); }
  // Google Test builds a fresh fixture for each test, so no instance or subscription carries over.
  // As a member it is constructed before SetUp runs, which means the engine already exists when
  // the test model is declared.
  CServerDataEngine engine{""};
};

// Joins the keys in their stored order with single blanks, so one string comparison checks both
// membership and order. A value without keys gives an empty string.
std::string Keys(const CParam& p) {
  std::string s;
  for (size_t i = 0; i < p.Length(); ++i) s += (i ? " " : "") + p.GetKey(i);
  return s;
}

}  // namespace

TEST_F(EngineTest, GroupInstanceValuesComeFromInitialValuesThenDefaults) {
  CParam init;
  init["tgOther"] = "9";
  init["notDeclaredAnywhere"] = "x";  // left out with a warning
  CParam options;
  // The excluded variable is not created for this instance, which is why reading tgText fails
  // below while tgSetting, also absent from init, answers its default of 5.
  options["exclude"].AddParam("tgText");
  ASSERT_TRUE(engine.CreateGroup("TGroup", COid(1), nullptr, init, CParam(), options).Success());
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tgSetting", COid(1)).Val().ToString(), "5");
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tgOther", COid(1)).Val().ToString(), "9");
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tgText", COid(1)).Success());
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "notDeclaredAnywhere", COid(1)).Success());
  EXPECT_FALSE(engine.CreateGroup("NoSuchGroup", COid(0), nullptr).Success());
  // A second CreateGroup keeps the values already there.
  engine.UpdateVar("tgOther", COid(1), "10");
  // init still holds 9 for tgOther, so an instance that was set up again would lose the 10 just
  // written.
  engine.CreateGroup("TGroup", COid(1), nullptr, init);
  EXPECT_EQ(engine.GetVarByName(DB_AUTH_USER, "tgOther.1").Val().ToString(), "10");
}

TEST_F(EngineTest, UpdateVarNotifiesOnlyOnChangeAndOnlyMatchingSubscriptions) {
  engine.CreateGroup("TGroup", COid(1), nullptr);
  // COid(2, 1) is the two-part instance .2.1, which lets the prefix subscription below match
  // something that .1 does not.
  engine.CreateGroup("TGroup", COid(2, 1), nullptr);
  Recorder all, one, prefix, bystander;
  engine.SubscribeVar("tgStatus", &all, ".%");
  engine.SubscribeVar("tgStatus", &one, ".1");
  // The pattern needs a further part after .2, so .2.1 matches and .1 does not.
  engine.SubscribeVar("tgStatus", &prefix, ".2.%");
  engine.SubscribeVar("tgOther", &bystander, ".%");

  // The fourth argument forces an event for an equal value, and the last one says whether
  // subscribers are told at all. The value goes from the default 0 to 3 here, so this call
  // notifies.
  engine.UpdateVar("tgStatus", COid(1), "3", false, CParam(PARAM_OBJECT), true);
  engine.UpdateVar("tgStatus", COid(1), "3", false, CParam(PARAM_OBJECT), true);  // unchanged: no event
  engine.UpdateVar("tgStatus", COid(2, 1), "4", false, CParam(PARAM_OBJECT), true);
  engine.UpdateVar("tgStatus", COid(2, 1), "4", true, CParam(PARAM_OBJECT), true);   // forced
  engine.UpdateVar("tgStatus", COid(2, 1), "5", false, CParam(PARAM_OBJECT), false);  // silent

  auto ev = all.Events();
  // Of the five updates, the first, third and fourth reach the catch-all subscription: .1 from 0
  // to 3, .2.1 to 4, and the forced repeat of 4. The exact subscription sees one of them and the
  // prefix subscription two.
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].inst, ".1");
  EXPECT_EQ(ev[0].oldVal, "0");
  EXPECT_EQ(ev[0].newVal, "3");
  EXPECT_EQ(ev[1].inst, ".2.1");
  EXPECT_EQ(one.Events().size(), 1u);
  EXPECT_EQ(prefix.Events().size(), 2u);
  EXPECT_TRUE(bystander.Events().empty());
  // A silent update is still stored; only the event is left out.
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tgStatus", COid(2, 1)).Val().ToString(), "5");

  engine.UnsubscribeVar("tgStatus", &all, ".%");
  engine.UpdateVar("tgStatus", COid(1), "6");
  EXPECT_EQ(all.Events().size(), 3u);
  // The update after the unsubscribe did notify, as this second event proves, so the unchanged
  // count of 3 above comes from the removed subscription.
  EXPECT_EQ(one.Events().size(), 2u);
}

TEST_F(EngineTest, UndeclaredVariablesCanBeSubscribedAndReadButNotWritten) {
  Recorder r;
  EXPECT_TRUE(engine.SubscribeVar("futureThing", &r, ".%").Success());
  CRet one = engine.GetVar(DB_AUTH_USER, "futureThing", COid(0));
  EXPECT_FALSE(one.Success());
  // A single read of an unknown variable is a failure, whereas a pattern that matches nothing
  // succeeds with an empty answer.
  CRet many = engine.GetVars(DB_AUTH_USER, CParam("futureThing.%"));
  EXPECT_TRUE(many.Success());
  EXPECT_EQ(many.Val().Length(), 0u);
  EXPECT_FALSE(engine.UpdateVar("futureThing", COid(0), "1").Success());
  EXPECT_TRUE(r.Events().empty());
}

TEST_F(EngineTest, PatternReadsAnswerInTableOrder) {
  engine.CreateList("TStatusList", COid(0), nullptr, nullptr, CParam(), CParam());
  // The rows go in out of order, so the sorted answers below cannot come from insertion order.
  // Expected is .1.10 before .1.2, which is the order of the text and not of the numbers.
  for (const char* row : {".1.2", ".1.10", ".2", ".1.1"}) {
    CParam v;
    v["tsIndex"] = std::string(row) == ".1.10" ? "0" : "1";
    v["tsName"] = std::string("n") + row;
    engine.InsertRow("TStatusList", COid(0), COid(row), v, CParam(), CParam());
  }
  // This label begins with tsIndex too, which separates "tsIndex%", a pattern over labels, from
  // "tsIndex.%", a pattern over the instances of one label.
  engine.UpdateVar("tsIndexAlt", COid(".1.2"), "0");

  struct Case {
    std::vector<std::string> request;
    std::string labels;                // answer's labels
    std::string firstLabelInstances;  // instances under the first label
  };
  // A label without an instance answers the same as one followed by ".%". In "tsIndex.1._" the
  // underscore stands for exactly one character, so .1.10 drops out. With two requests, each label
  // holds just its own matches, hence .2 alone under tsIndex. The last case matches nothing and is
  // still a success.
  const Case cases[] = {
      {{"tsIndex.%"}, "tsIndex", ".1.1 .1.10 .1.2 .2"},
      {{"tsIndex"}, "tsIndex", ".1.1 .1.10 .1.2 .2"},
      {{"tsIndex.1.%"}, "tsIndex", ".1.1 .1.10 .1.2"},
      {{"tsIndex.1.1%"}, "tsIndex", ".1.1 .1.10"},  // "%" as a pure text continuation
      {{"tsIndex.1._"}, "tsIndex", ".1.1 .1.2"},
      {{"tsIndex%"}, "tsIndex tsIndexAlt", ".1.1 .1.10 .1.2 .2"},
      {{"tsIndex.2", "tsName.1.10"}, "tsIndex tsName", ".2"},
      {{"tsIndex.9"}, "", ""},
  };
  for (const auto& c : cases) {
    CParam req;
    for (const auto& r : c.request) req.AddParam(CParam(r, false));
    SCOPED_TRACE(req.Serialize());
    CRet ret = engine.GetVars(DB_AUTH_USER, req);
    ASSERT_TRUE(ret.Success());
    EXPECT_EQ(Keys(ret.Val()), c.labels);
    // For the request without a match there is no first label, and index 0 is expected to give a
    // value without keys.
    EXPECT_EQ(Keys(ret.Val()[0]), c.firstLabelInstances);
  }
  // Single text request; values as text.
  CRet one = engine.GetVars(DB_AUTH_USER, CParam("tsName.2"));
  EXPECT_EQ(one.Val()["tsName"][".2"].ToString(), "n.2");

  // Values query: only instances holding the value; null when none.
  CRet zero = engine.GetVarsByValue(DB_AUTH_USER, CParam("tsIndex.%"), "0");
  // tsIndexAlt.1.2 holds 0 as well, but its label is outside the requested pattern.
  EXPECT_EQ(Keys(zero.Val()["tsIndex"]), ".1.10");
  EXPECT_TRUE(engine.GetVarsByValue(DB_AUTH_USER, CParam("tsIndex.%"), "42").Val().IsNull());

  // List read: rows in table order, from a first instance, with a row limit.
  CParam names;
  names.AddParam("TStatusList");
  // Starting at .0 puts the read ahead of the first row, and a limit of 0 means no limit.
  CRet rows = engine.GetList(DB_AUTH_USER, names, COid(".0"), 0);
  EXPECT_EQ(Keys(rows.Val()["TStatusList"]), ".1.1 .1.10 .1.2 .2");
  EXPECT_EQ(rows.Val()["TStatusList"][".2"]["tsName"].ToString(), "n.2");
  // The first instance is inclusive: starting at .1.2 returns that row and then .2.
  EXPECT_EQ(Keys(engine.GetGroups(DB_AUTH_USER, names, COid(".1.2"), 0).Val()["TStatusList"]), ".1.2 .2");
  EXPECT_EQ(Keys(engine.GetGroups(DB_AUTH_USER, names, COid(".0"), 2).Val()["TStatusList"]), ".1.1 .1.10");
  CParam missing;
  missing.AddParam("TList");  // declared, never created: absent
  EXPECT_FALSE(engine.GetGroups(DB_AUTH_USER, missing, COid(0), 0).Val().KeyExists("TList"));

  // Bulk read: at most n values, or up to the first label change.
  CParam both;
  both.AddParam("tsIndex.%");
  both.AddParam("tsName.%");
  // The four tsIndex values come first, so a maximum of 5 leaves room for one tsName value.
  EXPECT_EQ(engine.GetBulk(DB_AUTH_USER, both, 5, false).Val()["tsName"].Length(), 1u);
  // A count of 0 sets no maximum here; the flag ends the answer where tsIndex would give way to
  // tsName.
  EXPECT_EQ(Keys(engine.GetBulk(DB_AUTH_USER, both, 0, true).Val()), "tsIndex");

  // Stores: rows as a list with their instance, and the revision.
  CRet stores = engine.GetStores(DB_AUTH_USER, names, 0, COid(0), 0);
  const CParam& storeRows = stores.Val()["groups"]["TStatusList"]["rows"];
  ASSERT_EQ(storeRows.Length(), 4u);
  EXPECT_EQ(storeRows[0]["inst"].ToString(), ".1.1");
  uint64_t rev = stores.Val()["revision"].ToUInt64();
  EXPECT_EQ(rev, engine.Revision());
  // Handing back the revision just received asks for what changed since then. Nothing was written
  // in between, so no group is returned.
  EXPECT_EQ(engine.GetStores(DB_AUTH_USER, names, rev, COid(0), 0).Val()["groups"].Length(), 0u);
}

TEST_F(EngineTest, RowsInsertUpdateAndRemove) {
  engine.CreateList("TStatusList", COid(0), nullptr, nullptr, CParam(), CParam());
  CParam v;
  v["tsName"] = "a";
  ASSERT_TRUE(engine.InsertRow("TStatusList", COid(0), COid(".5"), v, CParam(), CParam()).Success());
  Recorder r;
  // Subscribing after the first insert keeps that insert out of the count, so the single event
  // belongs to the update from a to b.
  engine.SubscribeVar("tsName", &r, ".%");
  v["tsName"] = "b";  // a second insert updates and notifies
  engine.InsertRow("TStatusList", COid(0), COid(".5"), v, CParam(), CParam());
  ASSERT_EQ(r.Events().size(), 1u);
  EXPECT_EQ(r.Events()[0].newVal, "b");
  EXPECT_TRUE(engine.RemoveRow("TStatusList", COid(0), COid(".5"), false).Success());
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tsName", COid(".5")).Success());
  // Removing a row that is already gone is reported as a failure, not quietly accepted.
  EXPECT_FALSE(engine.RemoveRow("TStatusList", COid(0), COid(".5"), false).Success());
  engine.InsertRow("TStatusList", COid(0), COid(".6"), v, CParam(), CParam());
  engine.InsertRow("TStatusList", COid(0), COid(".7"), v, CParam(), CParam());
  engine.RemoveAllRows("TStatusList", COid(0));
  CParam names("TStatusList");
  EXPECT_EQ(engine.GetList(DB_AUTH_USER, names, COid(0), 0).Val()["TStatusList"].Length(), 0u);
}

TEST_F(EngineTest, ARowBelongsToItsListInstance) {
  engine.CreateList("TStatusList", COid(1), nullptr, nullptr, CParam(), CParam());
  engine.CreateList("TStatusList", COid(2), nullptr, nullptr, CParam(), CParam());
  CParam v;
  v["tsName"] = "one";
  // Index .3 does not start with the list's own instance .1, so ownership follows from which
  // instance inserted the row, not from the row's index.
  ASSERT_TRUE(engine.InsertRow("TStatusList", COid(1), COid(".3"), v, CParam(), CParam()).Success());
  ASSERT_TRUE(engine.InsertRow("TStatusList", COid(1), COid(".1.5"), v, CParam(), CParam()).Success());
  v["tsName"] = "two";
  ASSERT_TRUE(engine.InsertRow("TStatusList", COid(2), COid(".2.5"), v, CParam(), CParam()).Success());
  // Instance 2 neither takes over nor removes instance 1's rows.
  EXPECT_FALSE(engine.InsertRow("TStatusList", COid(2), COid(".3"), v, CParam(), CParam()).Success());
  EXPECT_FALSE(engine.RemoveRow("TStatusList", COid(2), COid(".3"), false).Success());
  // Row .1.5 does lie below .1, but it belongs to instance 1, so instance 2 finds nothing of its
  // own to remove and the call fails.
  EXPECT_FALSE(engine.RemoveRowsBelow("TStatusList", COid(2), COid(".1")).Success());
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tsName", COid(".3")).Val().ToString(), "one");
  EXPECT_TRUE(engine.GetVar(DB_AUTH_USER, "tsName", COid(".1.5")).Success());
  EXPECT_TRUE(engine.RemoveRow("TStatusList", COid(1), COid(".3"), false).Success());
  EXPECT_TRUE(engine.RemoveRowsBelow("TStatusList", COid(2), COid(".2")).Success());
  CParam names("TStatusList");
  // The read names the list without an instance, so rows of both instances would appear. The
  // owners removed .3 and .2.5, which leaves .1.5.
  EXPECT_EQ(Keys(engine.GetList(DB_AUTH_USER, names, COid(0), 0).Val()["TStatusList"]), ".1.5");
}

TEST_F(EngineTest, RowsBelowAnInstanceGoTogetherAndOnlyThose) {
  engine.CreateList("TStatusList", COid(1), nullptr, nullptr, CParam(), CParam());
  CParam v;
  v["tsName"] = "x";
  // .1.5 is the starting point itself and stays, .1.5.7 and .1.5.7.2 lie below it at different
  // depths, and .1.50.1 shares its leading text without being below it. A plain text prefix
  // comparison would wrongly take that last one.
  for (const char* row : {".1.5", ".1.5.7", ".1.5.7.2", ".1.50.1", ".1.6.1"})
    engine.InsertRow("TStatusList", COid(1), COid(row), v, CParam(), CParam());
  EXPECT_TRUE(engine.RemoveRowsBelow("TStatusList", COid(1), COid(".1.5")).Success());
  CParam names("TStatusList");
  EXPECT_EQ(Keys(engine.GetList(DB_AUTH_USER, names, COid(0), 0).Val()["TStatusList"]), ".1.5 .1.50.1 .1.6.1");
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tsName", COid(".1.5.7.2")).Success());
  // Nothing left below: a failure with a message, as for a missing single row.
  CRet again = engine.RemoveRowsBelow("TStatusList", COid(1), COid(".1.5"));
  EXPECT_FALSE(again.Success());
  EXPECT_NE(again.Msg(), "");
}

TEST_F(EngineTest, VolatileValuesComeFromTheOwningHandler) {
  struct Vol : ITalonHandler {
    // The answer is built from both arguments, so a wrong label or instance passed by the engine
    // shows up in the text: tgVolatile and .1 give "tgVolatile.1-live".
    CParam GetVolatileVal(const std::string& label, const COid& inst, const CServerDataEngine&) const override {
      return CParam(label + inst.OidStr() + "-live");
    }
  } vol;
  ITalonHandler plain;  // the framework default answers an error text
  engine.CreateGroup("TGroup", COid(1), &vol);
  // Same group, different handler: each instance is answered by the handler given when it was
  // created.
  engine.CreateGroup("TGroup", COid(2), &plain);
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tgVolatile", COid(1)).Val().ToString(), "tgVolatile.1-live");
  // The text is compared letter for letter, so rewording the framework default means changing it
  // here as well.
  EXPECT_EQ(engine.GetVar(DB_AUTH_USER, "tgVolatile", COid(2)).Val().ToString(),
            "ERROR: Please overrideGetVolatileVal() in your class!");
  // Pattern reads must ask the handler too, not just single reads.
  CRet all = engine.GetVars(DB_AUTH_USER, CParam("tgVolatile.%"));
  EXPECT_EQ(all.Val()["tgVolatile"][".1"].ToString(), "tgVolatile.1-live");
}

TEST(ModelTest, FrameworkModelDeclaresTheSharedVariables) {
  struct Case {
    const char* label;
    const char* group;
    SchemaType_e kind;
  };
  const Case cases[] = {
      {"unitStatus", "Unit", SCHEMA_STATUS},
      {"networkadapterName", "NetworkAdapter", SCHEMA_STATUS},
      {"networkadapterApplyNew", "NetworkAdapter", SCHEMA_ACTION},
      {"networkadapterAlias", "NetworkAdapter", SCHEMA_SETTING},
      {"bm8563ShutdownYear", "Bm8563", SCHEMA_STATUS},
      {"oemValue", "Oem", SCHEMA_STATUS},
      {"updateProductId", "Update", SCHEMA_STATUS},
      {"datetimeNow", "DateTime", SCHEMA_STATUS},
      {"usersPasswordHash", "Users", SCHEMA_SETTING},
      {"userpermissionsLevel", "UserPermissions", SCHEMA_SETTING},
      {"fanSpeed", "Fans", SCHEMA_STATUS},
      {"networkconnectorLinkStatus", "NetworkConnector", SCHEMA_STATUS},
  };
  // The label is added to each message because the checks share one line, and a failure would not
  // otherwise tell which entry it concerns.
  for (const auto& c : cases) {
    CVarSpec s = CVarSpecFactory::GetVarSpec(c.label);
    EXPECT_TRUE(s.IsDeclared()) << c.label;
    EXPECT_EQ(s.Group(), c.group) << c.label;
    EXPECT_EQ(s.GetSchemaType(), c.kind) << c.label;
  }
  EXPECT_TRUE(CVarSpecFactory::GetVarSpec("bm8563ShutdownMonth").IsSaved());
  EXPECT_EQ(CVarSpecFactory::GetVarSpec("usersPasswordHash").Access(), VAR_ACCESS_INTERNAL);
  EXPECT_TRUE(CVarSpecFactory::GetGroupSpec("Users").PersistRows());
  // An unknown label yields a spec of unknown kind, not an error, so callers have to test the kind
  // or IsDeclared.
  EXPECT_EQ(CVarSpecFactory::GetVarSpec("noSuchLabel").GetSchemaType(), SCHEMA_UNKNOWN);
  // Code can declare more without touching the model files.
  CVarSpecFactory::DeclareGroup("CodeGroup", false);
  EXPECT_TRUE(CVarSpecFactory::DeclareVar("CodeGroup", CVarSpec("codeVar", SCHEMA_SETTING, VAR_TYPE_INT, "3")));
  // A variable needs a group that is already declared; otherwise DeclareVar refuses it.
  EXPECT_FALSE(CVarSpecFactory::DeclareVar("NoGroup", CVarSpec("x", SCHEMA_SETTING)));
  EXPECT_EQ(CVarSpecFactory::GetGroupSpec("CodeGroup").Vars().size(), 1u);
  EXPECT_EQ(CVarSpecFactory::GetVarSpec("codeVar").Default(), "3");
  // A malformed document is reported; its good parts still count.
  CParam bad(R"({"groups": {"BadGroup": {"kind": "group", "vars": {
      "goodVar": {"kind": "status"}, "badVar": {"kind": "sideways"}}}}})",
             true);
  // False therefore does not mean that nothing was loaded: goodVar is declared although its
  // neighbour's kind "sideways" was rejected.
  EXPECT_FALSE(CVarSpecFactory::LoadModel(bad));
  EXPECT_TRUE(CVarSpecFactory::HasVarSpec("goodVar"));
  EXPECT_FALSE(CVarSpecFactory::HasVarSpec("badVar"));
}

TEST(ModelTest, EveryModelFileIsWellFormed) {
  // Subsystems add their files to the model directory; a malformed one would silently
  // leave variables undeclared, so each must load without a complaint.
  const std::string dir = CVarSpecFactory::ModelDir();
  DIR* d = opendir(dir.c_str());
  // This has to stop the test, since readdir must not be given a null directory.
  ASSERT_NE(d, nullptr) << dir;
  int files = 0;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The length test comes first because size() is unsigned: for a name such as ".." subtracting
    // 5 would wrap around to a huge position and compare would throw. It also skips a file called
    // just ".json".
    if (n.size() <= 5 || n.compare(n.size() - 5, 5, ".json") != 0) continue;
    ++files;
    EXPECT_TRUE(CVarSpecFactory::LoadModelFile(dir + "/" + n)) << n;
  }
  closedir(d);
  // Without a lower bound, an empty or wrong directory would pass with no file checked.
  EXPECT_GE(files, 3);
}

TEST(VarSpecTest, ClientValueChecksByTypeAndRange) {
  struct Case {
    CVarSpec spec;
    const char* value;
    bool ok;
  };
  CVarSpec i("i", SCHEMA_SETTING, VAR_TYPE_INT);
  // Both ends are inclusive: -5 and 100 pass, -6 and 101 fail.
  i.SetRange(-5, 100);
  CVarSpec u("u", SCHEMA_SETTING, VAR_TYPE_UINT);
  CVarSpec b("b", SCHEMA_SETTING, VAR_TYPE_BOOL);
  CVarSpec r("r", SCHEMA_SETTING, VAR_TYPE_REAL);
  r.SetMax(1.5);
  CVarSpec s("s", SCHEMA_SETTING, VAR_TYPE_STRING);
  // For a string the range limits the length, so the empty text and the four characters of "abcd"
  // fail while "abc" passes.
  s.SetRange(1, 3);
  // Each entry copies its spec, so the limits must be set before this table is built. Numbers must
  // use up the whole text, which rules out "1x", and 18446744073709551615 is the largest unsigned
  // 64-bit value, which a signed conversion could not hold.
  const Case cases[] = {
      {i, "100", true},   {i, "101", false}, {i, "-5", true},  {i, "-6", false}, {i, "1x", false},
      {i, "", false},     {i, "1.5", false}, {u, "0", true},   {u, "-1", false},  {u, "18446744073709551615", true},
      {b, "1", true},     {b, "true", true}, {b, "yes", false}, {r, "1.5", true}, {r, "1.6", false},
      {r, "abc", false},  {s, "", false},    {s, "abc", true}, {s, "abcd", false},
  };
  for (const auto& c : cases) {
    // CheckValue returns a complaint, and an empty text means the value is accepted.
    EXPECT_EQ(c.spec.CheckValue(c.value).empty(), c.ok) << c.spec.Label() << " " << c.value;
  }
}

TEST_F(EngineTest, SpecReadsDescribeTheModel) {
  CRet vars = engine.GetVarSpecs(CParam("tgS%"));
  EXPECT_EQ(Keys(vars.Val()), "tgSecret tgSetting tgStatus");
  const CParam& s = vars.Val()["tgSetting"];
  EXPECT_EQ(s["kind"].ToString(), "setting");
  EXPECT_EQ(s["type"].ToString(), "int");
  EXPECT_EQ(s["max"].ToInt32(), 100);
  EXPECT_EQ(s["storage"].ToString(), "saved");
  // Internal variables are listed as well, with their access level as part of the description.
  EXPECT_EQ(vars.Val()["tgSecret"]["access"].ToString(), "internal");
  CParam names;
  names.AddParam("TIgmp");
  names.AddParam("TGroup");
  CRet groups = engine.GetGroupSpecs(names);
  EXPECT_EQ(groups.Val()["TIgmp"]["kind"].ToString(), "list");
  EXPECT_EQ(groups.Val()["TIgmp"]["rowStatus"].ToString(), "tiRowStatus");
  EXPECT_EQ(groups.Val()["TGroup"]["kind"].ToString(), "group");
  // A lower bound instead of an exact count lets the test group gain variables without breaking
  // this test.
  EXPECT_GE(groups.Val()["TGroup"]["vars"].Length(), 10u);
}
