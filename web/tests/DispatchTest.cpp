// The request loop's dispatch: who is answered before the session check, the failure
// result, the usage text, exact action names and the refusal of a bad request.
#include <gtest/gtest.h>

#include "WebTest.h"

using namespace Talon;
using namespace UigateTest;

namespace {

class DispatchTest : public WebTest {};

const char* const kCookieGone = "Set-Cookie: user=deleted; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT\n";

}  // namespace

TEST_F(DispatchTest, WithoutASessionOnlyTheLoginPageReadsAreAnswered) {
  // No action, no session: the failure result, pretty, after the cookie deletion.
  std::string reply = Query("");
  EXPECT_EQ(Headers(reply), std::string(kCookieGone) + "content-type: application/json\n");
  CParam failure(Body(reply), true);
  EXPECT_FALSE(failure["success"].ToBool(true));
  EXPECT_EQ(failure["code"].ToInt32(), 1);
  EXPECT_EQ(failure["msg"].ToString(), "User is not logged-in.");
  EXPECT_TRUE(failure["val"].IsNull());
  EXPECT_NE(Body(reply).find('\n'), std::string::npos) << "the failure result is written pretty";
  EXPECT_EQ(Body(Query("action=talon.vars&params=%7B%22filter%22%3A%22unitStatus%22%7D")), Body(reply));

  // The two reads of the login page, run as the program itself; authentication still runs
  // first (its cookie line comes before the handler's content type).
  reply = Query("action=talon.users");
  EXPECT_EQ(Headers(reply), std::string(kCookieGone) + "content-type: application/json\n");
  CParam users(Body(reply), true);
  std::vector<std::string> names;
  for (size_t i = 0; i < users["users"].Length(); ++i) names.push_back(users["users"][i].ToString());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"admin", "nobody", "oper", "viewer"}));  // no TACACS+ user
  EXPECT_EQ(Body(reply).find("usersPassword"), std::string::npos);
  reply = Query("action=talon.tacacsState");
  EXPECT_EQ(Body(reply), R"({"tacacs":"1"})");
}

TEST_F(DispatchTest, ASessionGetsTheUsageTextForEveryActionNotInTheTable) {
  const std::string sid = Login("viewer", "viewerpw");
  ASSERT_FALSE(sid.empty());
  const std::string usage = Body(Query("sid=" + sid));
  CParam u(usage, true);
  ASSERT_TRUE(u.IsObject()) << usage;
  EXPECT_EQ(usage.find('\n'), std::string::npos) << "handlers write compact JSON";
  struct Member {
    std::vector<const char*> path;
    const char* text;  // nullptr: the empty value
  };
  const Member members[] = {
      {{"wildcards", "%%"}, "matches 0 to N characters"},
      {{"wildcards", "_"}, "matches 1 character"},
      {{"GET", "action", "vars", "value"}, "variable or array of variables"},
      {{"GET", "action", "vars", "params"}, nullptr},
      {{"GET", "action", "groups", "value"}, "group or array of groups"},
      {{"GET", "action", "groups", "params", "firstInst"}, "first instance to return"},
      {{"GET", "action", "groups", "params", "maxRows"}, "max rows within the group to return, defaults to 0 (all)"},
      {{"GET", "action", "bulk", "value"}, "variable or array of variables"},
      {{"GET", "action", "bulk", "params", "max"}, "max rows to return, defaults to 0 (all)"},
      {{"GET", "action", "bulk", "params", "limit"},
       "set to true to stop returning rows when varname changes, defaults to false"},
      {{"GET", "action", "varspecs", "value"}, "label or array of variables"},
      {{"GET", "action", "varspecs", "params"}, nullptr},
      {{"GET", "action", "groupspecs", "value"}, "label or array of group names"},
      {{"GET", "action", "groupspecs", "params"}, nullptr},
      {{"POST"}, "TODO"},
      {{"authentication", "logout", "logout"}, "set to any value to logout"},
      {{"authentication", "login", "user"}, "username"},
      {{"authentication", "login", "pass"}, "password"},
      {{"authentication", "login", "sess"}, "'true' to create a session, 'false' by default"},
  };
  for (const auto& m : members) {
    const CParam* node = &u;
    std::string where;
    for (size_t i = 0; i + 1 < m.path.size(); ++i) {
      where += std::string("/") + m.path[i];
      ASSERT_TRUE(node->KeyExists(m.path[i])) << where;
      node = &(*node)[m.path[i]];
    }
    ASSERT_TRUE(node->KeyExists(m.path.back())) << where << "/" << m.path.back();
    if (m.text) EXPECT_EQ((*node)[m.path.back()].ToString(), m.text) << where;
    else EXPECT_TRUE((*node)[m.path.back()].IsNull()) << where;
  }
  // Exact names only; actions of other builds answer the usage text too.
  for (const char* action : {"talon.usage", "TALON.VARS", "talon.Vars", "talon.vars ", "nonsense", "talon.Update"})
    EXPECT_EQ(Body(Query("sid=" + sid + "&action=" + Q(action))), usage) << action;
  EXPECT_NE(Body(Query("sid=" + sid + "&action=talon.vars")), usage);
}

TEST_F(DispatchTest, ARefusedRequestRunsNothing) {
  const std::string sid = Login("admin", "adminpw");
  ASSERT_FALSE(sid.empty());
  // A NUL in a value: no authentication (the session is not refreshed), no handler.
  std::string reply = Query("sid=" + sid + "&action=talon.logout&x=%00");
  EXPECT_EQ(reply, "content-type: application/json\n\n" +
                       ResultParam(CRet("Parameters missing in request.", false, 1)).Serialize(false));
  EXPECT_EQ(access(SessionFile(sid).c_str(), F_OK), 0) << "the logout ran";
}
