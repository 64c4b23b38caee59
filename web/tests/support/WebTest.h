// Test support: the base of in-process web API tests. Each test suite gets a framework
// server (FrameworkFixture) under a root of its own; each test serves requests through
// ServeRequest, as the program does, with a framework client of the test's own.
// Header-only; for tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Actions.h"
#include "FrameworkFixture.h"
#include "LoginThrottle.h"
#include "PercentEncode.h"
#include "TempRoot.h"
#include "TestRequest.h"

namespace UigateTest {

class WebTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_server.reset(new FrameworkFixture);
    s_started = s_server->Start();
  }
  static void TearDownTestSuite() { s_server.reset(); }

  void SetUp() override {
    ASSERT_TRUE(s_started) << "the framework server did not start";
    m_root.reset(new TempRoot(s_server->Root()));
    m_client.reset(new Talon::CTalonClient("talon.uigate", 240000, s_server->SocketPath()));
    Talon::LoginThrottle::Instance().Reset();  // no test inherits another's failed logins
  }
  void TearDown() override {
    m_client.reset();
    m_root.reset();
  }

  // Serves one request in this process; its whole reply.
  std::string Serve(const Talon::CRequestIo::Env_t& env, const std::string& body = std::string()) {
    TestRequest io(env, body);
    Talon::ServeRequest(io, "/tmp/uploads/", *m_client);
    return io.reply;
  }
  std::string Query(const std::string& query) { return Serve({{"QUERY_STRING", query}}); }
  // The reply body read as JSON.
  Talon::CParam Json(const std::string& query) { return Talon::CParam(Body(Query(query)), true); }
  // Logs in; the new session id ("" on failure).
  std::string Login(const std::string& user, const std::string& pass, const std::string& extra = std::string()) {
    Talon::CParam r = Json("action=talon.login&user=" + user + "&pass=" + pass + extra);
    return r["val"]["sid"].ToString();
  }
  std::string SessionFile(const std::string& sid) const { return m_root->Path() + "/tmp/sessions/" + sid + ".sess"; }
  // Runs the uigate program once as a plain CGI program in the root: the query, more
  // environment entries, a body on its standard input, its arguments.
  RunResult_t RunCgi(const std::string& query, const std::vector<std::string>& extraEnv = {},
                     const std::string& body = std::string(), const std::vector<std::string>& args = {},
                     const SpawnOptions_t& opts = SpawnOptions_t()) {
    std::vector<std::string> env = InheritedEnv();
    env.push_back("KESTREL_ROOT=" + Root());
    env.push_back("KESTREL_SIMULATED=1");
    env.push_back("GATEWAY_INTERFACE=CGI/1.1");
    env.push_back(std::string("REQUEST_METHOD=") + (body.empty() ? "GET" : "POST"));
    env.push_back("QUERY_STRING=" + query);
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<std::string> argv = {UIGATE_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return UigateTest::Run(argv, env, body, opts);
  }
  Talon::CTalonClient& Client() { return *m_client; }
  const std::string& Root() const { return s_server->Root(); }

  static inline std::unique_ptr<FrameworkFixture> s_server;
  static inline bool s_started = false;
  std::unique_ptr<TempRoot> m_root;
  std::unique_ptr<Talon::CTalonClient> m_client;
};

// %-encodes a text for a query string.
inline std::string Q(const std::string& text) { return Talon::PercentEncode(text, Talon::IsUnreserved); }

}  // namespace UigateTest
