// The uigate program itself: plain CGI runs (environment and body in, reply out), a login
// whose session cannot be stored, the upload directory argument, the request records of
// debug runs, and SIGTERM in FastCGI mode.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "WebTest.h"

using namespace Talon;
using namespace UigateTest;

namespace {

class ProgramTest : public WebTest {};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST_F(ProgramTest, ServesOneCgiRequestFromItsEnvironmentAndInput) {
  RunResult_t login = RunCgi("", {"CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=44"},
                             "action=talon.login&user=admin&pass=adminpw&x");
  ASSERT_EQ(login.status, 0) << login.err;
  EXPECT_NE(Headers(login.out).find("Set-Cookie: user=admin; path=/;\n"), std::string::npos) << login.out;
  const std::string sid = CParam(Body(login.out), true)["val"]["sid"].ToString();
  ASSERT_FALSE(sid.empty()) << login.out;
  RunResult_t usage = RunCgi("sid=" + sid);
  EXPECT_EQ(usage.status, 0);
  EXPECT_EQ(CParam(Body(usage.out), true)["POST"].ToString(), "TODO");
  // A body shorter than its length: refused, nothing runs.
  RunResult_t refused = RunCgi("sid=" + sid + "&action=talon.logout",
                               {"CONTENT_TYPE=application/x-www-form-urlencoded", "CONTENT_LENGTH=100"}, "a=1");
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(CParam(Body(refused.out), true)["msg"].ToString(), "Parameters missing in request.");
  EXPECT_EQ(access(SessionFile(sid).c_str(), F_OK), 0);
}

TEST_F(ProgramTest, ALoginWhoseSessionCannotBeStoredFails) {
  // No file may grow: the session file cannot be written (root ignores modes, not limits).
  SpawnOptions_t noWrites;
  noWrites.maxFileSize = 0;
  RunResult_t r = RunCgi("action=talon.login&user=oper&pass=operpw", {}, "", {}, noWrites);
  ASSERT_EQ(r.status, 0) << r.err;
  CParam result(Body(r.out), true);
  EXPECT_FALSE(result["success"].ToBool(true));
  EXPECT_EQ(result["code"].ToInt32(), 6);
  EXPECT_EQ(result["msg"].ToString(), "Failed to create session.");
  EXPECT_EQ(r.out.find("Set-Cookie: user=oper"), std::string::npos);
  // Without the limit the same login works.
  EXPECT_TRUE(CParam(Body(RunCgi("action=talon.login&user=oper&pass=operpw").out), true)["success"].ToBool());
}

TEST_F(ProgramTest, TheArgumentIsTheUploadDirectory) {
  const std::string body =
      "--b\r\nContent-Disposition: form-data; name=\"InbandUpdateUpload\"; filename=\"x.bin\"\r\n\r\nDATA\r\n--b--\r\n";
  RunResult_t r = RunCgi("action=cmd.inbandupdate&user=oper&pass=operpw",
                         {"CONTENT_TYPE=multipart/form-data; boundary=b", "CONTENT_LENGTH=" + std::to_string(body.size())},
                         body, {"/tmp/up"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(CParam(Body(r.out), true)["success"].ToBool()) << r.out;
  const std::string dir = Root() + "/tmp/up";
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The file stored there reached its target; nothing stays behind.
  EXPECT_EQ(ReadFile(Root() + "/tmp/uploads/inbandupdate.tar.gz"), "DATA");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(ProgramTest, DebugRunsRecordRequestsPrivatelyWithoutSecrets) {
  const std::string records = Root() + "/var/run/uigate";
  std::filesystem::remove_all(records);
  // Not at debug level: nothing is written.
  RunCgi("action=talon.users&pass=secret");
  EXPECT_FALSE(std::filesystem::exists(records));

  const std::string config = Root() + "/var/config/uigate-log4cpp.init";
  std::filesystem::create_directories(Root() + "/var/config");
  std::ofstream(config) << "log4cpp.rootCategory=WARN, F\n"
                           "log4cpp.category.talon.uigate=DEBUG\n"
                           "log4cpp.appender.F=org.apache.log4j.FileAppender\n"
                           "log4cpp.appender.F.fileName="
                        << Root() << "/uigate-debug.log\n"
                                     "log4cpp.appender.F.layout=org.apache.log4j.BasicLayout\n";
  RunResult_t r = RunCgi("action=talon.users&user=eve&pass=secret&sid=S3CR3T&params=%7B%22password%22%3A1%7D"
                         "&note=line%0Aforged%3Dvalue",
                         {"HTTP_COOKIE=user=eve; theme=dark"});
  ASSERT_EQ(r.status, 0);
  struct stat st;
  ASSERT_EQ(lstat(records.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat((records + "/cgi.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadFile(records + "/cgi.txt"),
            "action=talon.users\nuser=eve\npass=\nsid=\nparams=\nnote=line%0Aforged%3Dvalue\n");
  EXPECT_EQ(ReadFile(records + "/cgi-cookies.txt"), "user=eve\ntheme=dark\n");
  EXPECT_FALSE(std::filesystem::exists(Root() + "/tmp/cgi.txt"));
  // A link planted in the directory is not followed.
  const std::string target = Root() + "/target.txt";
  std::ofstream(target) << "untouched";
  std::filesystem::remove(records + "/cgi.txt");
  ASSERT_EQ(symlink(target.c_str(), (records + "/cgi.txt").c_str()), 0);
  RunCgi("action=talon.users&pass=secret");
  EXPECT_EQ(ReadFile(target), "untouched");
  // A directory open to others is not used.
  std::filesystem::remove_all(records);
  ASSERT_EQ(mkdir(records.c_str(), 0777), 0);
  ASSERT_EQ(chmod(records.c_str(), 0777), 0);
  RunCgi("action=talon.users");
  EXPECT_FALSE(std::filesystem::exists(records + "/cgi.txt"));
  std::filesystem::remove(config);
}

TEST_F(ProgramTest, SigtermEndsTheFastCgiLoopWithStatusZero) {
  // A FastCGI listening socket as standard input, as the web server hands it over.
  const std::string path = Root() + "/fcgi-term.sock";
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  std::vector<std::string> env = InheritedEnv();
  env.push_back("KESTREL_ROOT=" + Root());
  SpawnOptions_t opts;
  opts.stdinFd = listener;
  opts.outputFile = Root() + "/fcgi-term.log";
  int in, out, err;
  pid_t pid = Spawn({UIGATE_BINARY}, env, in, out, err, opts);
  ASSERT_GT(pid, 0);
  close(out);
  close(err);
  close(listener);
  // Signalled once it catches SIGTERM: earlier, on a slow machine, the default action would
  // end it before the program has a say.
  auto termCaught = [pid] {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("SigCgt:", 0) == 0) return ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) != 0;
    return false;
  };
  for (int i = 0; i < 3000 && !termCaught(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(termCaught());
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  EXPECT_EQ(WaitExit(pid), 0) << ReadFile(opts.outputFile);
}
