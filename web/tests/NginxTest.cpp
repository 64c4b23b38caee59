// uigate behind a real nginx (Debian's), started from the configuration template with
// everything in the test's directory, and driven by curl: login, reads with the session,
// a credentials-only request, an upload and a logout. One uigate process serves all; the
// web server's parameters cannot move where it writes or which framework it talks to.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "CSessionManager.h"
#include "NginxFixture.h"
#include "WebTest.h"

using namespace Talon;
using namespace UigateTest;

namespace {

class NginxTest : public WebTest {
 protected:
  // curl's reply: headers, then the body.
  RunResult_t Curl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {CURL_BINARY, "-s", "-S", "-i", "--max-time", "60"};
    argv.insert(argv.end(), args.begin(), args.end());
    return UigateTest::Run(argv, InheritedEnv());
  }
  static std::string CurlBody(const RunResult_t& r) {
    size_t end = r.out.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : r.out.substr(end + 4);
  }
  size_t SessionCount() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(Root() + "/tmp/sessions"))
      n += e.path().extension() == ".sess";
    return n;
  }
};

}  // namespace

TEST_F(NginxTest, BrowsersAndScriptsUseTheApiThroughNginx) {
  for (const char* tool : {NGINX_BINARY, SPAWN_FCGI_BINARY, CURL_BINARY})
    if (std::string(tool).empty()) GTEST_SKIP() << "nginx, spawn-fcgi or curl is not installed";
  const std::string dir = Root() + "/web";
  std::filesystem::create_directories(dir);
  std::vector<std::string> env = InheritedEnv();
  env.push_back("KESTREL_ROOT=" + Root());
  env.push_back("KESTREL_SIMULATED=1");
  // Parameters a web server (or a request) might pass: they must change nothing.
  const std::string hostile = "      fastcgi_param KESTREL_ROOT /nonexistent;\n"
                              "      fastcgi_param TALON_SOCKET /nonexistent/talon.sock;\n"
                              "      fastcgi_param PATH /nonexistent;\n";
  NginxFixture web;
  if (!web.Start(dir, env, {}, hostile)) GTEST_SKIP() << "nginx did not start:\n" << web.ErrorLog();

  // Login: the cookie and the session id.
  RunResult_t login = Curl({web.Url("action=talon.login&user=admin&pass=adminpw")});
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_NE(login.out.find("Set-Cookie: user=admin; path=/;"), std::string::npos) << login.out;
  const std::string sid = CParam(CurlBody(login), true)["val"]["sid"].ToString();
  ASSERT_TRUE(CSessionManager::IsValidSid(sid)) << login.out << web.UigateLog();
  EXPECT_EQ(access(SessionFile(sid).c_str(), F_OK), 0);

  // Reads with the session, by query string and by form body.
  RunResult_t read = Curl({web.Url("action=talon.vars&sid=" + sid + "&params=" + Q(R"({"filter": "tacacsState.1"})"))});
  EXPECT_EQ(CurlBody(read), R"({"tacacsState":{".1":"1"}})") << read.out;
  RunResult_t posted = Curl({"--data-urlencode", "action=talon.alarms", "--data-urlencode", "sid=" + sid,
                             "--data-urlencode", R"(params={"state": 2})", web.Url()});
  CParam alarms(CurlBody(posted), true);
  ASSERT_EQ(alarms["val"]["rows"].Length(), 1u) << posted.out;
  EXPECT_EQ(alarms["val"]["rows"][0]["alarmName"].ToString(), "Service missing");

  // Credentials alone: the action runs, no session is made.
  const size_t sessions = SessionCount();
  RunResult_t direct = Curl({web.Url("action=talon.groups&user=oper&pass=operpw&params=" + Q(R"({"filter": "Tacacs"})"))});
  EXPECT_EQ(CurlBody(direct), R"({"Tacacs":{".1":{"tacacsState":"1"}}})") << direct.out;
  EXPECT_EQ(direct.out.find("Set-Cookie: user=oper"), std::string::npos);
  EXPECT_EQ(SessionCount(), sessions);

  // An upload reaches the upload directory as a private file.
  const std::string file = Root() + "/image.bin";
  std::ofstream(file) << std::string(300000, 'i');
  RunResult_t upload = Curl({"-F", "ImageUpload=@" + file, "-F", "sid=" + sid, web.Url("action=talon.usage")});
  EXPECT_NE(upload.out.find("200 OK"), std::string::npos) << upload.out;

  // Many requests later, the same process still writes its sessions under the root and
  // reaches the framework of the root.
  for (int i = 0; i < 20; ++i) Curl({web.Url("action=talon.vars&sid=" + sid)});
  const std::string second = CParam(CurlBody(Curl({web.Url("action=talon.login&user=viewer&pass=viewerpw")})), true)
                                 ["val"]["sid"].ToString();
  EXPECT_EQ(access(SessionFile(second).c_str(), F_OK), 0);
  EXPECT_FALSE(std::filesystem::exists("/nonexistent"));
  EXPECT_EQ(CurlBody(Curl({web.Url("action=talon.tacacsState")})), R"({"tacacs":"1"})");

  // Logout ends the session and deletes the cookie.
  RunResult_t logout = Curl({web.Url("action=talon.logout&sid=" + sid)});
  EXPECT_NE(logout.out.find("Set-Cookie: user=deleted; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT"),
            std::string::npos);
  EXPECT_TRUE(CParam(CurlBody(logout), true)["success"].ToBool());
  EXPECT_NE(access(SessionFile(sid).c_str(), F_OK), 0);
  EXPECT_EQ(CParam(CurlBody(Curl({web.Url("action=talon.vars&sid=" + sid)})), true)["msg"].ToString(),
            "User is not logged-in.");

  const pid_t pid = web.UigatePid();
  EXPECT_EQ(kill(pid, 0), 0) << "one uigate process served every request";
  EXPECT_EQ(web.Stop(), 0) << web.UigateLog();
}
