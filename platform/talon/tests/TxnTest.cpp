// Client transactions: the order of the pipeline, every kind of refusal (nothing changes
// and the message comes back), row creation and destruction, and users' rights.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "talon/CDBImage.h"
#include "talon/CValidator.h"
#include "talon/CValidatorCreator.h"

using namespace Talon;
using TalonTest::Recorder;

namespace {

// Refuses any text holding an "X", with its own message.
class NoXV : public CValidator {
 public:
  CRet ValidateOp(COpS& op, CTxnS&, const CParam&, const CDataEngine&) const override {
    CRet r;
    // The search is case-sensitive and looks at the whole text: "aXb" is refused, "ok" leaves the
    // result as it was constructed, a success.
    if (op.Value().ToString().find('X') != std::string::npos) r.Fail("no X allowed", CParam(), 0);
    return r;
  }
};
// Refuses "bad" without a message of its own.
class BareV : public CValidator {
 public:
  CRet ValidateOp(COpS& op, CTxnS&, const CParam&, const CDataEngine&) const override {
    // The result carries no text, so the message a client sees, "Invalid value.", has to come from
    // outside this method.
    return CRet(op.Value().ToString() != "bad");
  }
};
// Row-status validator in the manner of the IGMP filter: counts the rows already there.
class MaxTwoRowsV : public CValidator {
 public:
  CRet ValidateOp(COpS& op, CTxnS&, const CParam&, const CDataEngine& engine) const override {
    // The pattern label + ".%" fetches the row-status variable of every instance, so the number of
    // entries is the number of rows. The row being asked for is not among them yet, because
    // validators run before the record phase inserts it.
    CRet rows = engine.GetVars(DB_AUTH_USER, CParam(op.Label() + ".%"));
    CRet r;
    int status = op.Value().ToInt32(0);
    // 4 and 5 are the two creating row statuses. Other values, such as 1 or 6, pass whatever the
    // count, so a full list can still be changed or emptied. The third creation sees 2 rows and
    // passes; the fourth sees 3 and is refused.
    if ((status == 4 || status == 5) && rows.Val()[op.Label()].Length() > 2) r.Fail("Unit supports a maximum of 2 rows.", CParam(), 0);
    return r;
  }
};
// These objects register their names during static initialisation, before a test runs. The names
// must match the "validator" entries of the test model, or the variables there would be refused as
// having no validator available.
CConcreteValidatorCreator<MaxTwoRowsV> s_maxTwo("test.maxTwoRows");
CConcreteValidatorCreator<NoXV> s_noX("test.noX");
CConcreteValidatorCreator<BareV> s_bare("test.bare");

// Op-dependency validator: tgSetting and tgOther of one instance must not both exceed 50;
// records what the image showed.
class SumRule : public ITalonHandler {
 public:
  // Reads both variables through the image rather than the engine, so the rule judges the state as
  // it would be after the transaction, with unwritten variables at their stored values.
  CRet ValidateOpDependency(CDBImage& image, ValidateCondition_e, ActionOnInvalid_e) override {
    CParam req;
    req.AddParam(CParam("tgSetting.%", false));
    req.AddParam(CParam("tgOther.%", false));
    CParam changes;
    CRet r = image.GetVars(DB_AUTH_USER, req, changes);
    // Stored before the success check, so a test can look at what the image returned even when the
    // query failed. Each call overwrites the values of the one before.
    lastValues = r.Val();
    lastChanges = changes;
    if (!r.Success()) return CRet("Could not query database in validator.", false);
    const CParam& s = r.Val()["tgSetting"];
    for (size_t i = 0; i < s.Length(); ++i) {
      // Both results are keyed by instance, so the key of a tgSetting entry finds the tgOther
      // value of the same instance. The limit itself is allowed: 60 with 70 is refused, 50 with 70
      // or 60 with 0 passes.
      if (s[i].ToInt32() > 50 && r.Val()["tgOther"][s.GetKey(i)].ToInt32() > 50)
        return CRet("tgSetting and tgOther may not both exceed 50.", false);
    }
    return CRet(true);
  }
  CParam lastValues, lastChanges;
};

// Googletest builds a new fixture for each test, so engine contents and recorded calls do not
// carry over; the declared model does, being process-wide.
class TxnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TalonTest::DeclareTestModel();
    // The model must be declared before this, since TGroup is a name from it. Only instance .1 is
    // created here, so a write to .9 is an unknown instance.
    engine.CreateGroup("TGroup", COid(1), &owner);
    engine.RegTalonEventHandler(&txnEnd);
    // The three recorders keep separate logs: owner gets the ops of instance .1, txnEnd the
    // engine's own events, and watcher the changes of tgSetting for every instance.
    engine.SubscribeVar("tgSetting", &watcher, ".%");
  }
  // Puts the ops into one transaction in the order given, so they are accepted or refused
  // together. The default user is an internal one, which keeps users' rights out of tests that are
  // not about them.
  CRet Send(const std::vector<COp>& ops, const std::string& user = "talon.uigate") {
    CTxn t;
    for (const auto& op : ops) t.AddOp(op);
    return engine.ExecuteTxn(user, t);
  }
  // Returns the text alone and drops the success flag; tests that need to know whether an instance
  // exists ask GetVar for Success() instead.
  std::string Val(const std::string& label, const COid& inst = COid(1)) {
    return engine.GetVar(DB_AUTH_USER, label, inst).Val().ToString();
  }
  // Makes a web user with a permission level ("" level: no permission row).
  void AddUser(const std::string& name, const std::string& level) {
    // This runs again for each further user. Creating a list that exists keeps its rows: after two
    // calls of AddUser a test still reads both users.
    engine.CreateList("Users", COid(0), nullptr, nullptr, CParam(), CParam());
    engine.CreateList("UserPermissions", COid(0), nullptr, nullptr, CParam(), CParam());
    CParam u;
    u["usersUsername"] = name;
    engine.InsertRow("Users", COid(0), COid::Format("v", name), u, CParam(), CParam());
    // Without a permission row the user still counts as known, with level 1: it may read ordinary
    // variables but not write settings.
    if (level.empty()) return;
    CParam p;
    p["userpermissionsUsername"] = name;
    p["userpermissionsLevel"] = level;
    // The permission row's instance is the user's own instance with ".1" appended, which is how
    // the two rows correspond.
    engine.InsertRow("UserPermissions", COid(0), COid::Format("v", name) + ".1", p, CParam(), CParam());
  }

  // Members are destroyed in reverse order, so the recorders go before the engine. A handler that
  // is destroyed while registered takes itself out of the engine, which must still exist then;
  // keep the engine declared first.
  CServerDataEngine engine{""};
  Recorder owner, txnEnd, watcher;
};

}  // namespace

TEST_F(TxnTest, PipelineRunsValidatorsThenExecuteOpThenEventsThenTxnEnd) {
  SumRule rule;
  engine.RegOpDependencyValidator(rule);
  // 60 exceeds the rule's 50, but tgOther stands at its default 0, so the rule accepts.
  ASSERT_TRUE(Send({COp("tgSetting", COid(1), CParam(60)), COp("tgText", COid(1), CParam("ok"))}).Success());
  // The image showed the pending value, and the changes only what the transaction writes.
  EXPECT_EQ(rule.lastValues["tgSetting"][".1"].ToString(), "60");
  // The transaction does not write tgOther; the image fills it from the stored state, while the
  // changes checked below leave it out.
  EXPECT_EQ(rule.lastValues["tgOther"][".1"].ToString(), "0");
  EXPECT_TRUE(rule.lastChanges.KeyExists("tgSetting"));
  EXPECT_FALSE(rule.lastChanges.KeyExists("tgOther"));
  std::vector<std::string> expect = {"op:tgSetting.1=60", "op:tgText.1=ok"};
  EXPECT_EQ(owner.Calls(), expect);
  // The comparison is with the whole list: the write of tgText reaches the owner but not this
  // sink, which subscribed to tgSetting alone.
  EXPECT_EQ(watcher.Calls(), std::vector<std::string>{"event:tgSetting.1=60"});
  EXPECT_EQ(watcher.Events()[0].user, "talon.uigate");
  // Two ops give one end event, so it belongs to the transaction and not to the op.
  EXPECT_EQ(txnEnd.Calls(), std::vector<std::string>{"talon:7"});
  EXPECT_EQ(Val("tgSetting"), "60");

  // A transaction writing neither of the rule's variables: changes are null.
  Send({COp("tgText", COid(1), CParam("zz"))});
  EXPECT_TRUE(rule.lastChanges.IsNull());

  // A single SendOp is a transaction too and ends with event 7.
  txnEnd.Clear();
  ASSERT_TRUE(engine.SendOp("talon.uigate", "tgAction", COid(1), CParam("1")).Success());
  EXPECT_EQ(txnEnd.Calls(), std::vector<std::string>{"talon:7"});
}

TEST_F(TxnTest, RefusedTransactionsChangeNothingAndCarryTheirMessage) {
  SumRule rule;
  engine.RegOpDependencyValidator(&rule);
  // With tgOther at 70, a tgSetting above 50 breaks the rule while 20 does not, so the first two
  // cases below get past it and fail by their second op. The logs are cleared afterwards, to hold
  // nothing from this preparation.
  engine.UpdateVar("tgOther", COid(1), "70");
  owner.Clear();
  watcher.Clear();
  struct Case {
    std::vector<COp> ops;
    std::string msg;
  };
  // The first two cases put a valid write before the refused one, to show that it is not applied
  // either. Others sit just past a limit: 101 with a maximum of 100, nine characters with a
  // maximum of 8, and "100\n", which fails because $ matches only at the very end of the text.
  const Case cases[] = {
      {{COp("tgSetting", COid(1), CParam("20")), COp("tgText", COid(1), CParam("aXb"))}, "no X allowed"},
      {{COp("tgSetting", COid(1), CParam("20")), COp("tgBare", COid(1), CParam("bad"))}, "Invalid value."},
      {{COp("tgSetting", COid(1), CParam("60"))}, "tgSetting and tgOther may not both exceed 50."},
      {{COp("tgSetting", COid(1), CParam("101"))}, "tgSetting: value 101 out of range [0, 100]"},
      {{COp("tgSetting", COid(1), CParam("abc"))}, "tgSetting: not an integer"},
      {{COp("tgText", COid(1), CParam("123456789"))}, "tgText: text longer than 8 characters"},
      {{COp("tgStatus", COid(1), CParam("1"))}, "'tgStatus' is read-only."},
      {{COp("tgSetting", COid(9), CParam("1"))}, "Unknown instance .9 of 'tgSetting'."},
      {{COp("noSuchVar", COid(1), CParam("1"))}, "Unknown variable 'noSuchVar'."},
      {{COp("tgSetting", COid(1), CParam(PARAM_OBJECT))}, "Wrong type of value for 'tgSetting'."},
      {{COp("tgRegex", COid(1), CParam("100\n"))}, "Invalid value."},
      {{COp("tgUnjudged", COid(1), CParam("1"))}, "Validator 'test.notRegistered' of 'tgUnjudged' is not available."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    CRet r = Send(c.ops);
    EXPECT_FALSE(r.Success());
    EXPECT_EQ(r.Msg(), c.msg);
  }
  // The cases share one engine, so one look after the loop covers the whole table: 5 is the
  // model's default for tgSetting, and tgText has none.
  EXPECT_EQ(Val("tgSetting"), "5");
  EXPECT_EQ(Val("tgText"), "");
  EXPECT_TRUE(owner.Calls().empty());
  EXPECT_TRUE(watcher.Calls().empty());
  // txnEnd was not cleared above, so this also shows that the internal UpdateVar raised no end
  // event.
  EXPECT_TRUE(txnEnd.Calls().empty());
  // The regex validator passes a value that really matches.
  EXPECT_TRUE(Send({COp("tgRegex", COid(1), CParam("1000"))}).Success());
}

TEST_F(TxnTest, InternalWritesNeverReachExecuteOp) {
  // A handler that mirrors one variable into another from ExecuteOp and from its sink:
  // the internal UpdateVar must not come back as an ExecuteOp.
  struct Mirror : Recorder {
    CServerDataEngine* e = nullptr;
    void ExecuteOp(COpS& op, CTxnS& t, CServerDataEngine& eng) override {
      // Logging first puts the "op:" text ahead of the event that the UpdateVar below causes,
      // which fixes the order expected at the end.
      Recorder::ExecuteOp(op, t, eng);
      if (op.Label() == "tgSetting") eng.UpdateVar("tgOther", op.Inst(), op.Value().ToString());
    }
  } mirror;
  // Instance .3 has its own handler, so the fixture's owner of .1 sees none of this.
  engine.CreateGroup("TGroup", COid(3), &mirror);
  engine.SubscribeVar("tgOther", &mirror, ".3");
  ASSERT_TRUE(Send({COp("tgSetting", COid(3), CParam("42"))}).Success());
  EXPECT_EQ(Val("tgOther", COid(3)), "42");
  // Had the internal write come back through ExecuteOp, an "op:tgOther.3=42" entry would stand in
  // this list and the comparison would fail.
  std::vector<std::string> expect = {"op:tgSetting.3=42", "event:tgOther.3=42"};
  EXPECT_EQ(mirror.Calls(), expect);
}

TEST_F(TxnTest, ClientRowsRunTheTwoPhaseHandlers) {
  Recorder rows;
  engine.CreateList("TList", COid(0), &owner, nullptr, CParam(), CParam());
  // The record handler serves the first phase of both creation and destruction; the create and
  // destroy handlers serve the second. The list's own handler, owner, receives plain writes to
  // existing rows.
  engine.RegRecordRowHandler("TList", COid(0), &rows);
  engine.RegRowCreateHandler("TList", COid(0), &rows);
  engine.RegRowDestroyHandler("TList", COid(0), &rows);

  ASSERT_TRUE(Send({COp("TList", COid(".4"), CParam(4)), COp("tlName", COid(".4"), CParam("four"))}).Success());
  // The record phase sees only the values the client gave, so tlValue is absent from the text
  // although it reads as 7 afterwards. The Recorder inserts nothing itself; the engine puts the
  // row in.
  std::vector<std::string> expect = {"recordCreate:TList.4 {\"tlName\":\"four\"}", "executeCreate:TList.4 recorded"};
  EXPECT_EQ(rows.Calls(), expect);
  EXPECT_EQ(Val("tlName", COid(".4")), "four");
  EXPECT_EQ(Val("tlValue", COid(".4")), "7");  // default of a value not given
  // Then a write of the new row goes to the list's handler.
  ASSERT_TRUE(Send({COp("tlValue", COid(".4"), CParam("8"))}).Success());
  EXPECT_EQ(owner.Calls().back(), "op:tlValue.4=8");

  // Four different refusals: a creating status for a row that exists, a number that is no
  // supported status, destruction (6) of a row that is not there, and a row status sent to a plain
  // group.
  EXPECT_EQ(Send({COp("TList", COid(".4"), CParam(5))}).Msg(), "Row .4 of 'TList' exists.");
  EXPECT_EQ(Send({COp("TList", COid(".5"), CParam(9))}).Msg(), "Unsupported row status 9 for 'TList'.");
  EXPECT_EQ(Send({COp("TList", COid(".5"), CParam(6))}).Msg(), "No row .5 in 'TList'.");
  EXPECT_EQ(Send({COp("TGroup", COid(".5"), CParam(4))}).Msg(), "'TGroup' has no rows.");

  rows.Clear();
  ASSERT_TRUE(Send({COp("TList", COid(".4"), CParam(6))}).Success());
  expect = {"recordDestroy:TList.4", "executeDestroy:TList.4"};
  EXPECT_EQ(rows.Calls(), expect);
  // The values go with the row, so the read fails instead of returning an empty text.
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tlName", COid(".4")).Success());
}

TEST_F(TxnTest, AWriteToARowRemovedDuringTheRecordPhaseIsRefused) {
  // The record phase of one row removes another row the same transaction writes.
  struct Remover : TalonTest::Recorder {
    void RecordRowCreate(CRowS& row, CTxnS& t, CServerDataEngine& e) override {
      // This happens after the transaction has started, so a check of the instances made
      // beforehand would still have found .5.
      e.RemoveRow("TList", COid(0), COid(".5"), false);
      Recorder::RecordRowCreate(row, t, e);
    }
  } remover;
  engine.CreateList("TList", COid(0), &owner, nullptr, CParam(), CParam());
  engine.RegRecordRowHandler("TList", COid(0), &remover);
  CParam v;
  v["tlName"] = "five";
  // Row .5 exists when the transaction is sent; the refusal below can therefore come only from its
  // removal during the record phase.
  ASSERT_TRUE(engine.InsertRow("TList", COid(0), COid(".5"), v).Success());

  CRet r = Send({COp("TList", COid(".6"), CParam(4)), COp("tlName", COid(".5"), CParam("x"))});
  EXPECT_FALSE(r.Success());
  EXPECT_EQ(r.Msg(), "Unknown instance .5 of 'tlName'.");
  // No value of the vanished row, and nothing else of the transaction applied.
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tlName", COid(".5")).Success());
  // Row .6 went through its record phase before the refusal, and still must not exist afterwards.
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tlName", COid(".6")).Success());
  EXPECT_TRUE(owner.Calls().empty());
  EXPECT_TRUE(txnEnd.Calls().empty());
}

TEST_F(TxnTest, UsersRightsDecideReadsAndWrites) {
  AddUser("viewer", "");
  AddUser("operator", "2");
  AddUser("admin", "3");
  engine.CreateList("TList", COid(0), nullptr, nullptr, CParam(), CParam());
  struct Case {
    std::string user;
    COp op;
    std::string msg;  // "" = accepted
  };
  // The cases run in order on one engine and later checks build on them: the operator's accepted
  // write leaves tgSetting at 2, and the administrator's creation of "eve" makes her a known user.
  // Level 2 writes ordinary settings, level 3 also those with admin access and the Users list;
  // internal variables stay closed to both.
  const Case cases[] = {
      {"talon.server", COp("tgSecret", COid(1), CParam("a")), ""},
      {"talon.fp", COp("tgSetting", COid(1), CParam("1")), ""},
      {"stranger", COp("tgSetting", COid(1), CParam("1")), "Unknown user 'stranger'."},
      {"", COp("tgSetting", COid(1), CParam("1")), "Unknown user ''."},
      {"viewer", COp("tgSetting", COid(1), CParam("1")), "User 'viewer' may not write 'tgSetting'."},
      {"operator", COp("tgSetting", COid(1), CParam("2")), ""},
      {"operator", COp("tgAdmin", COid(1), CParam("2")), "User 'operator' may not write 'tgAdmin'."},
      {"operator", COp("tgSecret", COid(1), CParam("2")), "User 'operator' may not write 'tgSecret'."},
      {"admin", COp("tgAdmin", COid(1), CParam("2")), ""},
      {"admin", COp("tgSecret", COid(1), CParam("2")), "User 'admin' may not write 'tgSecret'."},
      {"operator", COp("Users", COid::Format("v", "eve"), CParam(4)), "User 'operator' may not write 'Users'."},
      {"admin", COp("Users", COid::Format("v", "eve"), CParam(4)), ""},
      // Internal user names are reserved: such a web user would act with internal rights.
      {"admin", COp("Users", COid::Format("v", "talon.fp"), CParam(4)), "The user name 'talon.fp' is reserved."},
      {"talon.uigate", COp("Users", COid::Format("v", "talon.server"), CParam(4)),
       "The user name 'talon.server' is reserved."},
      {"admin", COp("usersUsername", COid::Format("v", "operator"), CParam("talon.uigate")),
       "The user name 'talon.uigate' is reserved."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user + " " + c.op.Label());
    CRet r = Send({c.op}, c.user);
    EXPECT_EQ(r.Success(), c.msg.empty());
    EXPECT_EQ(r.Msg(), c.msg);
  }
  // Reads: unknown users are refused; internal variables are hidden from web users.
  EXPECT_FALSE(engine.GetVar("stranger", "tgSetting", COid(1)).Success());
  // 2 is the last accepted write in the table; the refused ones before it left no trace.
  EXPECT_EQ(engine.GetVar("viewer", "tgSetting", COid(1)).Val().ToString(), "2");
  EXPECT_FALSE(engine.GetVar("admin", "tgSecret", COid(1)).Success());
  // Internal variables are for the internal users only, whatever a web user's level and
  // however the read is made.
  for (const char* web : {"viewer", "admin"}) {
    SCOPED_TRACE(web);
    // For a known web user a hidden variable is left out of the answer, whether it was matched by
    // a pattern or named outright. An unknown user, further down, has the whole read fail.
    EXPECT_FALSE(engine.GetVars(web, CParam("tg%")).Val().KeyExists("tgSecret"));
    EXPECT_FALSE(engine.GetVars(web, CParam("tgSecret.1")).Val().KeyExists("tgSecret"));
    CRet group = engine.GetGroups(web, CParam("TGroup"), COid(), 0);
    EXPECT_TRUE(group.Val()["TGroup"][".1"].KeyExists("tgSetting"));
    EXPECT_FALSE(group.Val()["TGroup"][".1"].KeyExists("tgSecret"));
  }
  EXPECT_TRUE(engine.GetVars("talon.uigate", CParam("tg%")).Val().KeyExists("tgSecret"));
  EXPECT_FALSE(engine.GetVars("stranger", CParam("tg%")).Success());
  // The pattern covers tgSetting, tgStatus and tgSecret: one the operator may write, one that is
  // read-only by its kind, and one hidden from web users.
  CRet perms = engine.GetPermissions("operator", CParam("tgS%"));
  EXPECT_TRUE(perms.Val()["tgSetting"]["write"].ToBool());
  EXPECT_FALSE(perms.Val()["tgStatus"]["write"].ToBool());
  EXPECT_FALSE(perms.Val()["tgSecret"]["read"].ToBool());
  EXPECT_TRUE(engine.CheckAccess("talon.uigate", "tgSecret", true).Success());
  EXPECT_EQ(engine.UserLevel("eve"), 1);  // created by the admin, no permission row yet
  // 0 is the level of a name without a user row, which keeps it apart from 1, a known user without
  // a permission row.
  EXPECT_EQ(engine.UserLevel("nobody"), 0);
}

TEST_F(TxnTest, RowStatusVariableRowsWithAHandlerThatInsertsThemItself) {
  // The receiver's way: the record phase inserts or removes the row, the execute phase
  // acts on it; the row-status variable's validator judges each creation.
  struct IgmpLike : TalonTest::Recorder {
    void RecordRowCreate(CRowS& row, CTxnS& t, CServerDataEngine& e) override {
      int status = row.RowStatusOp().Value().ToInt32(0);
      if (status == ROW_STATUS_CREATE_AND_GO || status == ROW_STATUS_CREATE_AND_WAIT) {
        CParam v;
        v["tiRowStatus"] = std::to_string(status);
        // The handler inserts the row itself with the status alone. The label sent in the same
        // transaction is not passed on here, yet it reads back as "x" later, so the engine writes
        // it once the row is there.
        e.InsertRow("TIgmp", row.ListInst(), row.Inst(), v, CParam(), CParam());
        row.MarkRecorded();
      }
      Recorder::RecordRowCreate(row, t, e);
    }
    void RecordRowDestroy(COpS& op, CTxnS& t, CServerDataEngine& e) override {
      // The op carries the row's instance and not the list's, so the list instance is written out;
      // it must match the one given to CreateList below.
      e.RemoveRow("TIgmp", COid(".2.1.4"), op.Inst(), false);
      // Needed here because the Recorder's version, called next, logs the destruction without
      // marking it.
      op.MarkRecorded();
      Recorder::RecordRowDestroy(op, t, e);
    }
  } igmp;
  engine.CreateList("TIgmp", COid(".2.1.4"), &igmp, nullptr, CParam(), CParam());
  engine.RegRecordRowHandler("TIgmp", COid(".2.1.4"), &igmp);
  engine.RegRowCreateHandler("TIgmp", COid(".2.1.4"), &igmp);
  engine.RegRowDestroyHandler("TIgmp", COid(".2.1.4"), &igmp);
  // A row's instance is the list's instance .2.1.4 followed by the row's own part, such as
  // 10.0.0.1.
  const char* rows[] = {".2.1.4.10.0.0.1", ".2.1.4.10.0.0.2", ".2.1.4.10.0.0.3", ".2.1.4.10.0.0.4"};
  // The validator sees 0, 1 and 2 existing rows for these three creations and accepts them; the
  // fourth, after the loop, meets 3.
  for (int i = 0; i < 3; ++i) {
    CRet r = Send({COp("tiRowStatus", COid(rows[i]), CParam(4)), COp("tiLabel", COid(rows[i]), CParam("x"))});
    ASSERT_TRUE(r.Success()) << r.Msg();
  }
  EXPECT_EQ(Val("tiRowStatus", COid(rows[0])), "4");
  EXPECT_EQ(Val("tiLabel", COid(rows[2])), "x");
  EXPECT_EQ(Send({COp("tiRowStatus", COid(rows[3]), CParam(4))}).Msg(), "Unit supports a maximum of 2 rows.");
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tiRowStatus", COid(rows[3])).Success());
  // Another status of an existing row is a plain write; of a missing one, refused.
  EXPECT_TRUE(Send({COp("tiRowStatus", COid(rows[0]), CParam(1))}).Success());
  // Status 1 creates nothing, so the validator lets it pass, and the refusal comes from the
  // missing row.
  EXPECT_EQ(Send({COp("tiRowStatus", COid(rows[3]), CParam(1))}).Msg(), "No row .2.1.4.10.0.0.4 in 'TIgmp'.");
  igmp.Clear();
  ASSERT_TRUE(Send({COp("tiRowStatus", COid(rows[1]), CParam(6))}).Success());
  // The op was sent to the row-status variable, so the handler is given that label and not the
  // list's name.
  std::vector<std::string> expect = {"recordDestroy:tiRowStatus.2.1.4.10.0.0.2",
                                     "executeDestroy:tiRowStatus.2.1.4.10.0.0.2"};
  EXPECT_EQ(igmp.Calls(), expect);
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "tiLabel", COid(rows[1])).Success());
}

TEST_F(TxnTest, WebUsersSetLocalPasswordsOnlyByThePasswordRule) {
  AddUser("viewer", "");
  AddUser("operator", "2");
  AddUser("admin", "3");
  AddUser("tina", "2");
  // The row is already there; this second InsertRow gives it login type 2, which the cases below
  // treat as a TACACS+ user. The other users have no login type set and count as local.
  engine.InsertRow("Users", COid(0), COid::Format("v", "tina"), CParam(R"({"usersLoginType": "2"})", true));
  const std::string hash(64, 'a'), salt = "0123abcd";
  auto row = [](const char* name) { return COid::Format("v", name); };
  // Builds the valid shape of a password write: hash and salt for the same row, once each, in one
  // transaction. The refused cases drop, repeat or spoil one of the two.
  auto pw = [&](const char* name, const std::string& h, const std::string& s) {
    return std::vector<COp>{COp("usersPasswordHash", row(name), CParam(h)), COp("usersPasswordSalt", row(name), CParam(s))};
  };
  // Both vectors are taken by value, so the caller's stay unchanged; the ops of the first come
  // before those of the second, which puts a row's creation ahead of its password.
  auto plus = [](std::vector<COp> a, std::vector<COp> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string together = "'usersPasswordHash' and 'usersPasswordSalt' are written together, once each.";
  const std::string malformed = "Malformed 'usersPasswordHash' or 'usersPasswordSalt'.";
  struct Case {
    const char* what;
    std::string user;
    std::vector<COp> ops;
    std::string msg;  // "" = accepted
  };
  // The lengths mark the limits: 64 hex digits pass in either case of letters and 63 do not, while
  // a salt may be as short as "AB" but not empty. The administrator is held to the login-type rule
  // too, even for a user made in the same transaction.
  const Case cases[] = {
      {"own row", "viewer", pw("viewer", hash, salt), ""},
      {"own row, upper-case hex", "operator", pw("operator", std::string(64, 'F'), "AB"), ""},
      {"another's row", "viewer", pw("operator", hash, salt), "User 'viewer' may not write 'usersPasswordHash'."},
      {"operator on another's row", "operator", pw("viewer", hash, salt),
       "User 'operator' may not write 'usersPasswordHash'."},
      {"hash alone", "viewer", {COp("usersPasswordHash", row("viewer"), CParam(hash))}, together},
      {"salt alone", "viewer", {COp("usersPasswordSalt", row("viewer"), CParam(salt))}, together},
      {"hash twice", "viewer", plus(pw("viewer", hash, salt), {COp("usersPasswordHash", row("viewer"), CParam(hash))}),
       together},
      {"short hash", "viewer", pw("viewer", std::string(63, 'a'), salt), malformed},
      {"hash not hex", "viewer", pw("viewer", std::string(63, 'a') + "g", salt), malformed},
      {"empty salt", "viewer", pw("viewer", hash, ""), malformed},
      {"salt not hex", "viewer", pw("viewer", hash, "12:34"), malformed},
      {"TACACS+ user's own row", "tina", pw("tina", hash, salt), "Only a local user's password may be set."},
      {"administrator on a local row", "admin", pw("operator", hash, salt), ""},
      {"administrator on a TACACS+ row", "admin", pw("tina", hash, salt), "Only a local user's password may be set."},
      {"administrator makes a local user", "admin",
       plus({COp("Users", row("newbie"), CParam(4)), COp("usersUsername", row("newbie"), CParam("newbie"))},
            pw("newbie", hash, salt)),
       ""},
      {"administrator makes a TACACS+ user", "admin",
       plus({COp("Users", row("other"), CParam(4)), COp("usersLoginType", row("other"), CParam("2"))},
            pw("other", hash, salt)),
       "Only a local user's password may be set."},
      {"unknown user", "stranger", pw("stranger", hash, salt), "Unknown user 'stranger'."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CRet r = Send(c.ops, c.user);
    EXPECT_EQ(r.Msg(), c.msg);
    EXPECT_EQ(r.Success(), c.msg.empty());
  }
  // The first case stored this hash; the malformed and incomplete writes to the same row that
  // followed did not disturb it.
  EXPECT_EQ(Val("usersPasswordHash", row("viewer")), hash);
  EXPECT_EQ(Val("usersPasswordSalt", row("newbie")), salt);
  EXPECT_EQ(Val("usersPasswordSalt", row("tina")), "");
  // The refusal of the password took the creation in the same transaction with it, so this row
  // does not exist.
  EXPECT_FALSE(engine.GetVar(DB_AUTH_USER, "usersUsername", row("other")).Success());
  // Writing stays the only right: no web user reads the password material, its own neither.
  EXPECT_FALSE(engine.GetVar("viewer", "usersPasswordHash", row("viewer")).Success());
  // The group read succeeds for the administrator and simply lacks the entry.
  EXPECT_FALSE(engine.GetGroups("admin", CParam("Users"), COid(), 0).Val()["Users"][row("viewer").OidStr()].KeyExists(
      "usersPasswordHash"));
}

TEST_F(TxnTest, GroupReadsTakeAnInstancePatternAfterTheName) {
  AddUser("viewer", "");
  AddUser("admin", "3");
  CParam all = engine.GetGroups("talon.uigate", CParam("Users"), COid(".0"), 0).Val();
  // An assertion that ends the test here, because the comparison below would mean little if both
  // reads came back empty.
  ASSERT_EQ(all["Users"].Length(), 2u);
  EXPECT_EQ(engine.GetGroups("talon.uigate", CParam("Users.%"), COid(".0"), 0).Val(), all);
  // OidStr() starts with a dot, so putting "Users" in front gives the name and one exact instance,
  // without a wildcard.
  CParam one = engine.GetGroups("talon.uigate", CParam(COid::Format("v", "admin").OidStr().insert(0, "Users")),
                                COid(), 0).Val();
  ASSERT_EQ(one["Users"].Length(), 1u);
  EXPECT_EQ(one["Users"].GetKey(0), COid::Format("v", "admin").OidStr());
  // A pattern that fits no row yields no entries, rather than falling back to the whole list.
  EXPECT_EQ(engine.GetGroups("talon.uigate", CParam("Users.9.%"), COid(), 0).Val()["Users"].Length(), 0u);
}
