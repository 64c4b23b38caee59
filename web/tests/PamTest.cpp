// TACACS+ logins through Linux-PAM: pam_matrix (libpam-wrapper) as the server's module
// and a module of our own that chooses prompt styles and records what it was answered,
// and whether pam_end ran. The service file lives in the test's root, so the host's PAM
// configuration plays no part.
#include <gtest/gtest.h>

#include <security/pam_appl.h>

#include <fstream>
#include <sstream>

#include "CWebAuth.h"
#include "WebTest.h"

using namespace Talon;
using namespace UigateTest;

namespace {

std::vector<std::pair<std::string, std::string>> g_ops;
void RecordOp(const std::string& label, const std::string& value) { g_ops.emplace_back(label, value); }

class PamTest : public WebTest {
 protected:
  void SetUp() override {
    WebTest::SetUp();
    g_ops.clear();
    CWebAuth::SetOpObserver(RecordOp);
    record = Root() + "/pam-record.txt";
    std::remove(record.c_str());
  }
  void TearDown() override {
    CWebAuth::SetOpObserver(nullptr);
    std::remove(m_root->File("/etc/pam.d/test").c_str());
    WebTest::TearDown();
  }
  void Service(const std::string& line) { m_root->Write("/etc/pam.d/test", "auth required " + line + "\n"); }
  void Matrix(const std::string& passdb) {
    const std::string db = Root() + "/passdb";
    std::ofstream(db) << passdb;
    Service(std::string(PAM_MATRIX_MODULE) + " passdb=" + db);
  }
  void OwnModule(const std::string& args) {
    Service(std::string(UIGATE_PAM_TEST_MODULE) + " record=" + record + " " + args);
  }
  std::vector<std::string> Recorded() const {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The TACACS+ rows of user (login type, permission row present).
  bool HasTacacsRows(const std::string& user) {
    const std::string row = COid::Format("v", user).OidStr();
    CRet users = Client().ReadGroups("talon.uigate", CParam("Users"), COid(".0"), 0);
    CRet perms = Client().ReadGroups("talon.uigate", CParam("UserPermissions"), COid(".0"), 0);
    return users.Val()["Users"][row]["usersLoginType"].ToString() == "2" && perms.Val()["UserPermissions"].KeyExists(row);
  }

  std::string record;
};

}  // namespace

TEST_F(PamTest, PamMatrixAcceptsAndTheFrameworkLearnsOnlyTheName) {
  if (std::string(PAM_MATRIX_MODULE).empty()) GTEST_SKIP() << "pam_matrix (libpam-wrapper) not installed";
  Matrix("tina:tinapw:test\nadmin:pamadmin:test\ntalon.server:pw:test\n");
  // A TACACS+ server that knows an internal name does not make it a web user.
  CParam internal = Json("action=talon.login&type=1&user=talon.server&pass=pw");
  EXPECT_EQ(internal["code"].ToInt32(), 2);
  EXPECT_FALSE(internal["success"].ToBool(true));

  CParam r = Json("action=talon.login&type=1&user=tina&pass=wrong");
  EXPECT_EQ(r["msg"].ToString(), "Logging to TACACS+ server failed.");
  EXPECT_EQ(r["code"].ToInt32(-1), 0);
  EXPECT_FALSE(r["success"].ToBool(true));
  EXPECT_TRUE(g_ops.empty());

  r = Json("action=talon.login&type=1&user=tina&pass=tinapw");
  EXPECT_TRUE(r["success"].ToBool()) << r.Serialize();
  EXPECT_EQ(r["val"]["user"].ToString(), "tina");
  ASSERT_EQ(g_ops.size(), 1u);
  EXPECT_EQ(g_ops[0].first, "tacacsAuthenticateUser");
  EXPECT_EQ(g_ops[0].second, "tina:");  // never the password
  EXPECT_TRUE(HasTacacsRows("tina"));
  const std::string sid = r["val"]["sid"].ToString();
  EXPECT_NE(Body(Query("action=talon.vars&sid=" + sid + "&params=" + Q(R"({"filter": "tacacsState.1"})"))), "null");

  // Logging out of TACACS+ removes the rows, writes nothing and keeps the web session.
  EXPECT_EQ(Query("action=talon.logoutTacacs&sid=" + sid), "");
  EXPECT_FALSE(HasTacacsRows("tina"));
  EXPECT_EQ(access(SessionFile(sid).c_str(), F_OK), 0);

  // "admin" goes through PAM too, but the framework is not told.
  g_ops.clear();
  r = Json("action=talon.login&type=1&user=admin&pass=pamadmin");
  EXPECT_TRUE(r["success"].ToBool()) << r.Serialize();
  EXPECT_TRUE(g_ops.empty());
  EXPECT_TRUE(Login("admin", "pamadmin").empty()) << "the local check does not know the PAM password";
}

TEST_F(PamTest, TheConversationAnswersEachPromptStyle) {
  OwnModule("prompts=off,on,info,error expect=s3cret");
  CParam r = Json("action=talon.login&type=1&user=dora&pass=s3cret");
  EXPECT_TRUE(r["success"].ToBool()) << r.Serialize();
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"off:password", "on:user", "info:none", "error:none",
                                                   "result:success", "end"}));
  std::remove(record.c_str());
  r = Json("action=talon.login&type=1&user=dora&pass=other");
  EXPECT_EQ(r["msg"].ToString(), "Logging to TACACS+ server failed.");
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"off:other", "on:user", "info:none", "error:none", "result:fail",
                                                   "end"}));
  // A style it does not know: no answer at all.
  std::remove(record.c_str());
  OwnModule("prompts=off,binary expect=s3cret");
  r = Json("action=talon.login&type=1&user=dora&pass=s3cret");
  EXPECT_EQ(r["msg"].ToString(), "Logging to TACACS+ server failed.");
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"result:conv-error " + std::to_string(PAM_CONV_ERR), "end"}));
}

TEST_F(PamTest, FailuresEndThePamTransaction) {
  // No service file (nor "other") in the unit's PAM directory: no host stack is used.
  std::remove(m_root->File("/etc/pam.d/test").c_str());
  CParam r = Json("action=talon.login&type=1&user=dora&pass=x");
  EXPECT_EQ(r["msg"].ToString(), "TACACS+ module init failed.");
  EXPECT_EQ(r["code"].ToInt32(-1), 0);

  // PAM accepts, then the framework cannot be reached.
  OwnModule("prompts=off expect=pw");
  CTalonClient nowhere("talon.uigate", 2000, Root() + "/no-such.sock");
  CRet direct = CWebAuth().AuthenticateTacacsUser("dora", "pw", nowhere);
  EXPECT_EQ(direct.Msg(), "Could not access user password data.");
  EXPECT_FALSE(direct.Success());
  EXPECT_EQ(Recorded().back(), "end");
  EXPECT_TRUE(g_ops.empty());
}

TEST(ConversationTest, OutOfRangeCountsAndFailedAllocationsLeaveNothing) {
  const std::string user = "dora", password = "pw";
  PamCredentials_t cred{&user, &password};
  pam_message off{PAM_PROMPT_ECHO_OFF, "Password: "}, on{PAM_PROMPT_ECHO_ON, "Login: "};
  const pam_message* msgs[] = {&off, &on};
  pam_response* resp = reinterpret_cast<pam_response*>(0x1);
  EXPECT_EQ(SetConversation(0, msgs, &resp, &cred), PAM_CONV_ERR);
  EXPECT_EQ(resp, nullptr);
  EXPECT_EQ(SetConversation(PAM_MAX_NUM_MSG + 1, msgs, &resp, &cred), PAM_CONV_ERR);
  EXPECT_EQ(resp, nullptr);
  ASSERT_EQ(SetConversation(2, msgs, &resp, &cred), PAM_SUCCESS);
  EXPECT_STREQ(resp[0].resp, "pw");
  EXPECT_STREQ(resp[1].resp, "dora");
  free(resp[0].resp);
  free(resp[1].resp);
  free(resp);
  // The n-th allocation fails: PAM_BUF_ERR and nothing left allocated (the leak check
  // at exit would fail otherwise).
  static int s_left;
  auto failing = [](size_t n, size_t size) -> void* { return s_left-- > 0 ? calloc(n, size) : nullptr; };
  for (int okBefore = 0; okBefore < 3; ++okBefore) {
    SCOPED_TRACE(okBefore);
    s_left = okBefore;
    Testing::g_ConvCalloc = failing;
    resp = nullptr;
    EXPECT_EQ(SetConversation(2, msgs, &resp, &cred), PAM_BUF_ERR);
    EXPECT_EQ(resp, nullptr);
    Testing::g_ConvCalloc = calloc;
  }
}
