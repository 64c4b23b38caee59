// CurlHttpClient against a Python http.server on 127.0.0.1 (plain and TLS with a
// certificate from `openssl req`): what is sent, what comes back, redirections kept within
// http and https, the reply cap, time-outs and certificate checks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "CurlHttpClient.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/PrintCapture.h"
#include "ToolRun.h"
#include "talon/CParam.h"
#include "talon/Plugin.h"
#include "talon/PluginFactory.h"

// Runs the client against a local server script and checks both what the server saw and what the
// caller gets. The suite setup makes a self-signed certificate, starts the server and learns its
// two ports from a file; the tests build their URLs from these with Http and Https. The /echo path
// reports the received request as JSON, which the tests parse to look at method, headers and body.
// Printed messages are captured to tell the reasons for failure apart. The last test loads the
// client through the plug-in registry instead of constructing it.
extern char** environ;

namespace {

const char* const kProxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                       "ALL_PROXY",  "all_proxy",   "no_proxy",   "NO_PROXY"};

Talon::CParam Body() {
  Talon::CParam body(Talon::PARAM_OBJECT);
  body["unit"] = "kestrel";
  body["count"] = 3;
  return body;
}

class CurlHttpClientTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* v : kProxyVariables) unsetenv(v);
    s_dir = new PluginTest::ScratchDir();
    // The alternative name carries the IP address, so host name checking passes once the
    // certificate is trusted, as HttpsStaysOnHttps needs. -nodes leaves the key unencrypted, so it
    // can be loaded without a pass phrase.
    const PluginTest::ToolResult_t cert =
        PluginTest::RunTool({OPENSSL_BINARY, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                             "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", *s_dir / "key.pem",
                             "-out", *s_dir / "cert.pem"});
    ASSERT_EQ(cert.status, 0) << cert.err;
    const std::string portFile = *s_dir / "ports";
    std::vector<std::string> args{PYTHON3_BINARY, TEST_SERVER_SCRIPT, portFile, *s_dir / "cert.pem", *s_dir / "key.pem"};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must be complete before this loop and stay
    // unchanged until the spawn has returned.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&s_server, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The server picks up connections only after its start, so the port file serves as the ready
    // signal. If it stays empty until the deadline, no port can be parsed and the assertion below
    // fails.
    while (PluginTest::ReadFile(portFile).empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::istringstream ports(PluginTest::ReadFile(portFile));
    ports >> s_http >> s_https;
    ASSERT_GT(s_http, 0) << "the test server did not start";
  }
  static void TearDownTestSuite() {
    // The guard matters when setup ended before the spawn: s_server is then still -1, and kill
    // with -1 signals every process the user may signal.
    if (s_server > 0) {
      kill(s_server, SIGTERM);
      waitpid(s_server, nullptr, 0);
    }
    delete s_dir;
  }

  static std::string Http(const std::string& path) { return "http://127.0.0.1:" + std::to_string(s_http) + path; }
  static std::string Https(const std::string& path) {
    return "https://127.0.0.1:" + std::to_string(s_https) + path;
  }

  static PluginTest::ScratchDir* s_dir;
  static pid_t s_server;
  static int s_http, s_https;
};

PluginTest::ScratchDir* CurlHttpClientTest::s_dir = nullptr;
pid_t CurlHttpClientTest::s_server = -1;
int CurlHttpClientTest::s_http = 0;
int CurlHttpClientTest::s_https = 0;


}  // namespace

TEST_F(CurlHttpClientTest, PostsTheJsonWithItsHeaders) {
  CurlHttpClient client;
  const std::string reply = client.PostJson(Http("/echo"), Body(), false, 10, 30);
  Talon::CParam echo(reply, true);
  EXPECT_EQ(echo["method"].ToString(), "POST") << reply;
  EXPECT_EQ(echo["accept"].ToString(), "application/json");
  EXPECT_EQ(echo["contentType"].ToString(), "application/json");
  EXPECT_EQ(echo["userAgent"].ToString(), "libcurl/7.80.0");
  // The body must arrive exactly as Serialize(false) writes it, not merely as equivalent JSON.
  EXPECT_EQ(echo["body"].ToString(), Body().Serialize(false));
}

TEST_F(CurlHttpClientTest, RepliesRedirectionsAndFailures) {
  // The method is GET because libcurl turns a POST into a GET when it follows a 302; a 307 keeps
  // method and body.
  const std::string final302 = "{\"final\": true, \"method\": \"GET\"}";
  // The cap is 4 * 1024 * 1024 = 4194304 bytes. This size must still pass, and the case with one
  // byte more must fail.
  const std::string big(CurlHttpClient::kMaxReplyBytes, 'x');
  struct Case_t {
    const char* what;
    std::string url;
    uint32_t timeout;
    std::string reply;   // expected whole reply; "POST echo": the echo of a POST
    std::string failure; // the error text in the one message; empty: no message
  } cases[] = {
      {"status 500 with a body", Http("/status500"), 30, "{\"error\": \"server failure\"}", ""},
      {"307 keeps the POST", Http("/redirect307"), 30, "POST echo", ""},
      {"302 to the final answer", Http("/redirect302"), 30, final302, ""},
      {"five redirections", Http("/chain/5"), 30, final302, ""},
      {"six redirections", Http("/chain/6"), 30, "", "Number of redirects hit maximum amount"},
      {"redirection loop", Http("/loop"), 0, "", "Number of redirects hit maximum amount"},
      {"redirection to file:", Http("/tofile"), 30, "", "Unsupported protocol"},
      {"redirection to ftp:", Http("/toftp"), 30, "", "Unsupported protocol"},
      {"URL of another protocol", "ftp://127.0.0.1:1/x", 30, "", "Unsupported protocol"},
      {"zero byte in the body", Http("/zero"), 30, "{\"a\": \"b\"}", ""},
      {"body at the cap", Http("/size/" + std::to_string(big.size())), 30, big, ""},
      {"body over the cap", Http("/size/" + std::to_string(big.size() + 1)), 30, "", "Failed writing received data"},
      {"time-out", Http("/slow"), 1, "", "Timeout was reached"},
      {"connection refused", "http://127.0.0.1:" + std::to_string(SysEnv::Testing::FreeLoopbackPort()) + "/echo", 30, "",
       "Couldn't connect to server"},
  };
  // One client serves all cases, so a failed transfer must not affect the next one.
  CurlHttpClient client;
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.what);
    SysEnv::Testing::PrintCapture printed;
    // The loop case passes a time limit of 0, which the client replaces by its default; the
    // redirection limit ends that transfer.
    const std::string reply = client.PostJson(c.url, Body(), false, 10, c.timeout);
    if (c.reply == "POST echo") {
      Talon::CParam echo(reply, true);
      EXPECT_EQ(echo["method"].ToString(), "POST") << reply;
      EXPECT_EQ(echo["body"].ToString(), Body().Serialize(false));
    } else {
      // Compared as a plain condition, because EXPECT_EQ would print up to 4 MiB on a mismatch;
      // 200 characters are enough to see what came.
      EXPECT_TRUE(reply == c.reply) << reply.substr(0, 200);
    }
    if (c.failure.empty()) {
      EXPECT_TRUE(printed.Lines().empty()) << printed.Text();
    } else {
      EXPECT_EQ(printed.Lines().size(), 1u) << printed.Text();
      // Position 0 means the message starts with this text; whatever libcurl adds after it is left
      // open.
      EXPECT_EQ(printed.Text().find("curl_easy_perform() failed: " + c.failure), 0u) << printed.Text();
    }
  }
}

TEST_F(CurlHttpClientTest, UnverifiedCertificateFailsWhateverTheFlag) {
  CurlHttpClient client;
  for (bool flag : {false, true}) {
    SysEnv::Testing::PrintCapture printed;
    // The self-signed certificate is not among the system's trusted ones, so both flag values must
    // give an empty reply.
    EXPECT_EQ(client.PostJson(Https("/echo"), Body(), flag, 10, 30), "");
    EXPECT_EQ(printed.Count("curl_easy_perform() failed: SSL peer certificate"), 1u) << printed.Text();
  }
}

// With the test's certificate as the only trusted one (bound over the system's CA file in a
// mount namespace of a child), https works and a redirection from it to http is refused.
TEST_F(CurlHttpClientTest, HttpsStaysOnHttps) {
  const std::string caFile = "/etc/ssl/certs/ca-certificates.crt";
  const std::string cert = *s_dir / "cert.pem";
  const std::string echoUrl = Https("/echo"), downgradeUrl = Https("/tohttp");
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A privileged process may open a mount namespace directly. Others first need a user namespace
    // in which they count as root.
    if (unshare(CLONE_NEWNS) != 0) {
      // The ids are read before the unshare, since inside the new namespace they have no mapping
      // until the files below are written.
      const uid_t uid = getuid();
      const gid_t gid = getgid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
      // The kernel lets an unprivileged process write gid_map only after setgroups has been
      // denied, so this line must come first.
      PluginTest::WriteFile("/proc/self/setgroups", "deny");
      // Maps id 0 inside to the caller's id outside, for a range of one: user 1000 writes "0 1000
      // 1".
      PluginTest::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n");
      PluginTest::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
    }
    // Making the mounts private first keeps the bind mount from spreading to the parent's
    // namespace. A system without this CA file fails here as well and skips the test.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(cert.c_str(), caFile.c_str(), nullptr, MS_BIND, nullptr) != 0)
      _exit(77);
    // Test assertions in the child would not reach the parent, so failed checks are counted and
    // returned as the exit status. Four checks give at most 4, which cannot be mistaken for the 77
    // that means skip.
    int failures = 0;
    {
      // The inner block ends client and capture before _exit, which runs no destructors.
      CurlHttpClient client;
      SysEnv::Testing::PrintCapture printed;
      Talon::CParam echo(client.PostJson(echoUrl, Body(), false, 10, 30), true);
      failures += echo["body"].ToString() != Body().Serialize(false);
      // Has to come before the downgrade request, whose expected message lands in the same
      // capture.
      failures += printed.Lines().size() != 0;
      failures += client.PostJson(downgradeUrl, Body(), false, 10, 30) != "";
      failures += printed.Count("curl_easy_perform() failed: Unsupported protocol") != 1;
    }
    _exit(failures);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status to judge, so it fails here.
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(CurlHttpClientTest, FourThreadsPostAtOnce) {
  CurlHttpClient client;
  // Sized before the threads start: each writes only its own element, and the vector never
  // reallocates under them.
  std::vector<std::string> replies(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop goes on changing it; the other objects outlive the
    // threads, which are joined below.
    threads.emplace_back([&, i] {
      Talon::CParam body(Talon::PARAM_OBJECT);
      body["thread"] = i;
      replies[i] = client.PostJson(Http("/echo"), body, false, 10, 60);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    Talon::CParam echo(replies[i], true);
    // Each reply must carry its own thread's number; a shared buffer or handle would mix them up.
    EXPECT_EQ(echo["body"].ToString(), "{\"thread\":" + std::to_string(i) + "}") << replies[i];
  }
}

TEST_F(CurlHttpClientTest, CurlYieldsTheClientOnce) {
  Talon::Plugin::Instance().SetDirectory(TALON_PLUGIN_BUILD_DIR);
  std::unique_ptr<Talon::HttpClient> client(Talon::PluginFactory<Talon::HttpClient>::Instance().GetPlugin("curl"));
  ASSERT_TRUE(client);
  // Names are compared because the module and this binary each carry the class, so their type_info
  // objects need not be the same.
  EXPECT_EQ(std::string(typeid(*client).name()), typeid(CurlHttpClient).name());
  Talon::CParam echo(client->PostJson(Http("/echo"), Body(), false, 10, 30), true);
  EXPECT_EQ(echo["userAgent"].ToString(), "libcurl/7.80.0");
  auto* before = Talon::PluginFactory<Talon::HttpClient>::Instance().GetRegistrar("curl");
  // RTLD_NOLOAD finds only a module that is already loaded, so a handle proves that GetPlugin
  // loaded this very file. It also adds a reference, which dlclose gives back.
  void* module = dlopen((std::string(TALON_PLUGIN_BUILD_DIR) + "/curlplug.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<void (*)()>(dlsym(module, "InitializePlugin"));
  ASSERT_NE(entry, nullptr);
  entry();
  // The repeated entry call must leave the same registrar in place, not a new one under the same
  // name.
  EXPECT_EQ(Talon::PluginFactory<Talon::HttpClient>::Instance().GetRegistrar("curl"), before);
  EXPECT_EQ(Talon::PluginFactory<Talon::HttpClient>::Instance().GetNames(), std::vector<std::string>{"curl"});
  dlclose(module);
}
