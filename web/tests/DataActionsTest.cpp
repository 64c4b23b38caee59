// Variable, alarm and transaction actions: each framework call with its parameters and
// defaults, which replies carry the value and which the whole result, and the alarm join.
#include <gtest/gtest.h>

#include "WebTest.h"

using namespace Talon;
using namespace UigateTest;

namespace {

// Sends the variable, alarm and transaction actions through the web interface as different
// logged-in users and compares the JSON that comes back with exact text or single members. The
// fixture logs the operator in once and shares that session; Act builds the query, checks the
// headers and returns the body, and ActJson parses it. The expectations lean on fixed framework
// data, so the one test that writes, the transaction test, puts its value back before it ends.
class DataActionsTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    // A login that gave no id leaves sid empty, so the next test's SetUp tries again.
    if (sid.empty()) sid = Login("oper", "operpw");
  }
  // The body of an action with its parameters, as the operator.
  std::string Act(const std::string& action, const std::string& params = std::string(), const std::string& who = "") {
    // who is a session id, not a user name; an empty one means the operator's session.
    const std::string s = who.empty() ? sid : who;
    // Empty params leave the parameter out of the request altogether, which is how the
    // missing-filter cases are made.
    const std::string reply = Query("action=" + action + "&sid=" + s + (params.empty() ? "" : "&params=" + Q(params)));
    // The exact match also rules out a cookie line. An ASSERT would not compile in a function that
    // returns a value, so a mismatch is recorded and the body still returned.
    EXPECT_EQ(Headers(reply), "content-type: application/json\n") << action;
    return Body(reply);
  }
  CParam ActJson(const std::string& action, const std::string& params = std::string(), const std::string& who = "") {
    return CParam(Act(action, params, who), true);
  }
  // GoogleTest builds a new fixture object for each test, so the session id has to be static to
  // outlast one.
  static inline std::string sid;
};

}  // namespace

TEST_F(DataActionsTest, ReadsAnswerTheFrameworksValueOrItsWholeResult) {
  // The row's instance is derived from the user name and serves both as the filter's suffix and as
  // the key in the reply.
  const std::string userRow = COid::Format("v", "oper").OidStr();
  // Values only.
  EXPECT_EQ(Act("talon.vars", R"({"filter": "tacacsState.1"})"), R"({"tacacsState":{".1":"1"}})");
  EXPECT_EQ(Act("talon.vars", R"({"filter": ["tacacsState.1", "usersUsername)" + userRow + R"("]})"),
            R"({"tacacsState":{".1":"1"},"usersUsername":{")" + userRow + R"(":"oper"}})");
  EXPECT_EQ(Act("talon.varsbyvalue", R"({"filter": "users%", "value": "oper"})"),
            R"({"usersUsername":{")" + userRow + R"(":"oper"}})");
  CParam bulk = ActJson("talon.bulk", R"({"filter": ["alarm%"], "max": 3})");
  size_t n = 0;
  // "max" counts rows over all variables together, so the lengths are summed before comparing with
  // 3.
  for (size_t i = 0; i < bulk.Length(); ++i) n += bulk[i].Length();
  EXPECT_EQ(n, 3u);
  CParam limited = ActJson("talon.bulk", R"({"filter": ["alarm%"], "limit": true})");
  // "limit" stops where the variable name changes: only alarmState comes back, but with all four
  // of its rows.
  EXPECT_EQ(limited.Length(), 1u);
  EXPECT_EQ(limited["alarmState"].Length(), 4u);
  CParam groups = ActJson("talon.groups", R"({"filter": "ManagedAlarms", "firstInst": ".7.2", "maxRows": 2})");
  ASSERT_TRUE(groups["ManagedAlarms"].IsObject()) << groups.Serialize();
  EXPECT_EQ(groups["ManagedAlarms"].Length(), 2u);
  // firstInst is inclusive: the row it names comes first.
  EXPECT_EQ(groups["ManagedAlarms"].GetKey(0), ".7.2");
  // "talon.stores" with the same filter: the whole result, rows as a list.
  CParam stores = ActJson("talon.stores", R"({"filter": "ManagedAlarms", "firstInst": ".7.2", "maxRows": 2})");
  EXPECT_TRUE(stores["success"].ToBool());
  EXPECT_EQ(stores["code"].ToInt32(-1), 0);
  EXPECT_EQ(stores["val"]["groups"]["ManagedAlarms"]["rows"].Length(), 2u);
  EXPECT_EQ(stores["val"]["groups"]["ManagedAlarms"]["rows"][0]["inst"].ToString(), ".7.2");
  const uint64_t revision = stores["val"]["revision"].ToUInt64();
  EXPECT_GT(revision, 0u);
  // An unchanged group is left out whole, not listed with an empty row list.
  CParam same = ActJson("talon.stores", R"({"filter": "ManagedAlarms", "revision": )" + std::to_string(revision) + "}");
  EXPECT_EQ(same["val"]["groups"].Length(), 0u);  // nothing changed since
  // A missing filter is passed as the empty value: nothing matches.
  EXPECT_EQ(Act("talon.vars"), "{}");
  EXPECT_EQ(Act("talon.groups"), "{}");
  // Permissions are the acting user's.
  CParam perms = ActJson("talon.permissions", R"({"filter": "tacacsState"})");
  EXPECT_TRUE(perms["tacacsState"]["read"].ToBool());
  EXPECT_FALSE(perms["tacacsState"]["write"].ToBool());  // an administrator's setting
}

TEST_F(DataActionsTest, SpecsAreTheSameForEveryUser) {
  const std::string viewer = Login("viewer", "viewerpw");
  const std::string admin = Login("admin", "adminpw");
  for (const char* action : {"talon.varspecs", "talon.groupspecs"}) {
    // "talon." takes indexes 0 to 5, so action[6] is 'v' for varspecs and 'g' for groupspecs.
    const std::string params = std::string(R"({"filter": [")") + (action[6] == 'v' ? "tacacs%" : "Tacacs") + R"("]})";
    const std::string mine = Act(action, params);
    // Without this check, three empty replies would pass as equal.
    EXPECT_NE(mine, "{}") << action;
    EXPECT_EQ(Act(action, params, viewer), mine);
    EXPECT_EQ(Act(action, params, admin), mine);
  }
}

TEST_F(DataActionsTest, TransactionsRunAsTheUserAndCarryTheFrameworksAnswer) {
  const std::string viewer = Login("viewer", "viewerpw");
  const std::string admin = Login("admin", "adminpw");
  const std::string txn = R"({"ops": [{"label": "tacacsState", "inst": ".1", "value": "0"}]})";
  CParam refused = ActJson("talon.txn", txn, viewer);
  EXPECT_FALSE(refused["success"].ToBool(true));
  EXPECT_EQ(refused["msg"].ToString(), "User 'viewer' may not write 'tacacsState'.");
  EXPECT_EQ(ActJson("talon.txn", txn)["msg"].ToString(), "User 'oper' may not write 'tacacsState'.");
  CParam done = ActJson("talon.txn", txn, admin);
  EXPECT_TRUE(done["success"].ToBool()) << done.Serialize();
  EXPECT_EQ(Act("talon.vars", R"({"filter": "tacacsState.1"})"), R"({"tacacsState":{".1":"0"}})");
  // Restores "1", which the read test expects of the same variable.
  EXPECT_TRUE(ActJson("talon.txn", R"({"ops": [{"label": "tacacsState", "inst": ".1", "value": "1"}]})", admin)["success"]
                  .ToBool());
  // A user the framework does not know reads nothing.
  const std::string nobody = Login("nobody", "nobodypw");
  // A refused read is "null", unlike the "{}" of a filter that matches nothing.
  EXPECT_EQ(Act("talon.vars", R"({"filter": "tacacsState.1"})", nobody), "null");
}

TEST_F(DataActionsTest, AlarmsAreJoinedWithTheirConditionsAndFilteredByState) {
  struct Case {
    const char* params;
    std::vector<std::string> names;
  };
  // State 0 filters nothing, like leaving it out. Other values match exactly and are not bit
  // masks: 3 finds nothing, although alarms with states 1 and 2 exist.
  const Case cases[] = {
      {"", {"Input lost", "Service missing", "Fan failure"}},  // ".7.3" has no condition
      {R"({"state": 0})", {"Input lost", "Service missing", "Fan failure"}},
      {R"({"state": 2})", {"Service missing"}},
      {R"({"state": 1})", {"Input lost", "Fan failure"}},
      {R"({"state": 3})", {}},
      {R"({"firstInst": ".7.2", "maxRows": 1})", {"Service missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const std::string body = Act("talon.alarms", c.params);
    CParam r(body, true);
    EXPECT_TRUE(r["success"].ToBool());
    EXPECT_GT(r["val"]["revision"].ToUInt64(), 0u);
    const CParam& rows = r["val"]["rows"];
    // The state 3 case expects no names, so this makes sure the reply holds an empty list and not
    // a null.
    ASSERT_TRUE(rows.IsList()) << body;
    std::vector<std::string> names;
    for (size_t i = 0; i < rows.Length(); ++i) names.push_back(rows[i]["alarmName"].ToString());
    EXPECT_EQ(names, c.names);
  }
  CParam all = ActJson("talon.alarms");
  const CParam& first = all["val"]["rows"][0];
  EXPECT_EQ(first["alarmState"].ToInt32(), 1);
  EXPECT_EQ(first["alarmTime"].ToString(), "1700000001");
  EXPECT_EQ(first["alarmLocation"].ToString(), "Input 1");
  // The four members are alarmName and the three checked above; an extra joined column would fail
  // here.
  EXPECT_EQ(first.Length(), 4u);
  // A failed read (a user the framework does not know) answers success with no rows.
  const std::string nobody = Login("nobody", "nobodypw");
  CParam none = ActJson("talon.alarms", "", nobody);
  EXPECT_TRUE(none["success"].ToBool());
  EXPECT_EQ(none["val"]["rows"].Length(), 0u);
}
