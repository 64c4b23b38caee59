// uigate behind a real nginx (Debian's), started from the configuration template with
// everything in the test's directory, and driven by curl: login, reads with the session,
// a credentials-only request, an upload and a logout. One uigate process serves all; the
// web server's parameters cannot move where it writes or which framework it talks to.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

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
  // One raw request on a new connection to 127.0.0.1:port; the answer's status line.
  static std::string RawStatus(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char buf[4096];
      for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return answer.substr(0, answer.find("\r\n"));
  }
  static int Mode(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  }
  // uigate behind nginx in a folder of the root, as a simulated run has them; false (the
  // test skips) without the programs or when nginx does not start.
  bool StartWeb(NginxFixture& web, const std::string& name, const std::string& extraFastcgi = std::string()) {
    for (const char* tool : {NGINX_BINARY, SPAWN_FCGI_BINARY, CURL_BINARY})
      if (std::string(tool).empty()) return false;
    const std::string dir = Root() + "/" + name;
    std::filesystem::create_directories(dir);
    std::vector<std::string> env = InheritedEnv();
    env.push_back("KESTREL_ROOT=" + Root());
    env.push_back("KESTREL_SIMULATED=1");
    return web.Start(dir, env, {}, extraFastcgi);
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
  // Parameters a web server (or a request) might pass: they must change nothing.
  const std::string hostile = "      fastcgi_param KESTREL_ROOT /nonexistent;\n"
                              "      fastcgi_param TALON_SOCKET /nonexistent/talon.sock;\n"
                              "      fastcgi_param PATH /nonexistent;\n";
  NginxFixture web;
  if (!StartWeb(web, "web", hostile)) GTEST_SKIP() << "nginx, spawn-fcgi or curl missing, or nginx did not start:\n"
                                                   << web.ErrorLog();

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

TEST_F(NginxTest, TheTemplateKeepsSecretsOutOfItsLogsAndBoundsItsClients) {
  NginxFixture web;
  if (!StartWeb(web, "web-safe")) GTEST_SKIP() << "nginx, spawn-fcgi or curl missing, or nginx did not start:\n"
                                               << web.ErrorLog();
  const std::string dir = Root() + "/web-safe";
  const std::string conf = NginxFixture::ReadFile(dir + "/nginx.conf");
  for (const char* pinned : {"/error.log warn;", "worker_connections 1024;", "client_header_timeout 10s;",
                             "client_body_timeout 20s;", "client_max_body_size 5m;",
                             "limit_req zone=uigate_rate burst=100 nodelay;", "limit_conn uigate_conn 32;",
                             "zone=uigate_rate:1m rate=50r/s;", "limit_req_log_level info;"})
    EXPECT_NE(conf.find(pinned), std::string::npos) << pinned;

  const std::string sid = CParam(CurlBody(Curl({"--data", "action=talon.login&user=admin&pass=adminpw", web.Url()})),
                                 true)["val"]["sid"].ToString();
  ASSERT_TRUE(CSessionManager::IsValidSid(sid)) << web.UigateLog();
  // The actions that write no reply are answered without a body, not as a failed responder.
  for (const char* action : {"talon.logoutTacacs", "talon.downloadfile", "talon.reboot"}) {
    RunResult_t r = Curl({web.Url(std::string("action=") + action + "&sid=" + sid)});
    EXPECT_EQ(r.out.substr(0, r.out.find("\r\n")), "HTTP/1.1 204 No Content") << action;
  }
  // A password in a query string, a body over the API's limit, more requests than the
  // address may make: none of them brings the request line into the error log.
  EXPECT_EQ(CurlBody(Curl({web.Url("action=talon.vars&user=oper&pass=operpw&params=" +
                                   Q(R"({"filter": "tacacsState.1"})"))})),
            R"({"tacacsState":{".1":"1"}})");
  std::ofstream(dir + "/big.txt") << "params=" << std::string(5 << 20, 'a');
  RunResult_t big = Curl({"--data-binary", "@" + dir + "/big.txt", web.Url("action=talon.vars&sid=" + sid)});
  EXPECT_NE(big.out.find("413"), std::string::npos) << big.out.substr(0, 200);
  RunResult_t chunked = Curl({"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + dir + "/big.txt",
                              web.Url("action=talon.vars&sid=" + sid)});
  EXPECT_NE(chunked.out.find("411"), std::string::npos) << chunked.out.substr(0, 200);
  std::atomic<int> limited{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t)
    senders.emplace_back([&] {
      for (int i = 0; i < 40; ++i)
        limited += RawStatus(web.Port(), "GET /api?action=talon.tacacsState&pass=operpw HTTP/1.1\r\n"
                                         "Host: x\r\nConnection: close\r\n\r\n") == "HTTP/1.1 429 Too Many Requests";
    });
  for (auto& t : senders) t.join();
  EXPECT_GT(limited.load(), 0) << "320 requests at once exceed the burst of 100";
  const std::string errors = NginxFixture::ReadFile(dir + "/error.log");
  for (const std::string& secret : {std::string("operpw"), sid, std::string("request:")})
    EXPECT_EQ(errors.find(secret), std::string::npos) << secret << " in:\n" << errors;
  EXPECT_EQ(NginxFixture::ReadFile(dir + "/access.log").find("operpw"), std::string::npos);
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(dir + "/error.log"), 0600);
  EXPECT_EQ(Mode(dir + "/access.log"), 0600);

  // Many clients that never finish their headers leave room for the others.
  std::vector<int> idle;
  for (int i = 0; i < 150; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(web.Port()));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) send(fd, "GET /api HTTP/1.1\r\n", 18, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the rate's bucket empties again
  EXPECT_EQ(CurlBody(Curl({web.Url("action=talon.tacacsState")})), R"({"tacacs":"1"})");
  for (int fd : idle) close(fd);
  EXPECT_EQ(web.Stop(), 0) << web.UigateLog();
}
