// A framework server in another process and clients on its socket: transactions and their
// refusals, event 7, rows made by clients, rights of users, pushed changes, bad frames,
// a server restart.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ServerProcess.h"
#include "talon/CFrameIo.h"
#include "talon/CTalonClient.h"
#include "talon/Crypto.h"

using Talon::COid;
using Talon::COp;
using Talon::CParam;
using Talon::CRet;
using Talon::CTalonClient;
using Talon::CTxn;

namespace {

const char* kUser = "talon.uigate";

class RecordingSink : public Talon::IManagedEventSink {
 public:
  void HandleEvent(const std::string& label, const COid& inst, const std::string& oldVal, const std::string& newVal,
                   const CParam&) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_seen.push_back(label + inst.OidStr() + ":" + oldVal + "->" + newVal);
    m_cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(m_lock);
    return m_cv.wait_for(l, std::chrono::seconds(10), [&] { return m_seen.size() >= n; });
  }
  std::vector<std::string> Seen() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_seen;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<std::string> m_seen;
};

}  // namespace

class ClientServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tsrvXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_socket = m_root + "/t.sock";
    std::ofstream(m_root + "/admin.json") << R"({"user": "admin", "password": "first-secret"})";
    ASSERT_TRUE(m_server.Start(m_root, m_socket, "/admin.json"));
    m_client.reset(new CTalonClient(kUser, 10000, m_socket));
  }
  void TearDown() override {
    m_client.reset();
    m_server.Stop();
    std::error_code ec;
    std::filesystem::remove_all(m_root, ec);
    EXPECT_FALSE(ec) << ec.message();
  }
  std::string Read(const std::string& label, const std::string& user = kUser) {
    return m_client->ReadVar(user, label, ".0", true).Val().ToString();
  }
  int RawConnect() {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, m_socket.c_str());
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return fd;
  }

  std::string m_root;
  std::string m_socket;
  ServerProcess m_server;
  std::unique_ptr<CTalonClient> m_client;
};

TEST_F(ClientServerTest, TransactionsAreValidatedAndAppliedAllOrNothing) {
  ASSERT_TRUE(m_client->IsConnected());
  // A single op is a transaction: validators, ExecuteOp, then event 7.
  CRet r = m_client->SendOp(kUser, "demoLevel", ".0", "42");
  ASSERT_TRUE(r.Success()) << r.Msg();
  EXPECT_EQ(Read("demoLevel"), "42");
  EXPECT_EQ(Read("demoOps"), "1");
  EXPECT_EQ(Read("demoTxnEnds"), "1");

  struct Refusal {
    std::vector<COp> ops;
    std::string msg;  // expected message ("" = any non-empty one)
  } refusals[] = {
      {{COp("demoLevel", ".0", "101")}, ""},                                       // out of range
      {{COp("demoLevel", ".0", "abc")}, ""},                                       // wrong type
      {{COp("demoLevel", ".0", "7"), COp("demoName", ".0", "a b")}, "Names may not hold spaces"},
      {{COp("demoMode", ".0", "2"), COp("demoRate", ".0", "60")}, "Rate above 50 needs mode 1"},
      {{COp("demoNoSuchVar", ".0", "1")}, ""},                                     // unknown variable
      {{COp("demoLevel", ".9", "1")}, ""},                                         // unknown instance
  };
  for (const Refusal& c : refusals) {
    CTxn txn;
    for (const COp& op : c.ops) txn.AddOp(op);
    CRet ref = m_client->SendTxn(kUser, txn);
    EXPECT_FALSE(ref.Success()) << c.ops[0].Label();
    EXPECT_FALSE(ref.Msg().empty()) << c.ops[0].Label();
    if (!c.msg.empty()) {
      EXPECT_EQ(ref.Msg(), c.msg);
    }
  }
  // Nothing of a refused transaction was applied, and no event 7 followed a refusal.
  EXPECT_EQ(Read("demoLevel"), "42");
  EXPECT_EQ(Read("demoMode"), "1");
  EXPECT_EQ(Read("demoTxnEnds"), "1");

  // The same dependency passes in mode 1; "talon.txn" requests carry a transaction too.
  CParam req;
  req["ops"].AddParam(CParam(COp("demoRate", ".0", "60")));
  req["ops"].AddParam(CParam(COp("demoName", ".0", "encoder")));
  CRet ok = m_client->SendRequest(kUser, "talon.txn", req);
  EXPECT_TRUE(ok.Success()) << ok.Msg();
  EXPECT_EQ(Read("demoRate"), "60");
  EXPECT_EQ(Read("demoTxnEnds"), "2");
  EXPECT_FALSE(m_client->SendRequest(kUser, "talon.nosuch", req).Success());
}

TEST_F(ClientServerTest, ClientCreatesRows) {
  COid row = COid::Format("v", "r1");
  CTxn txn;
  txn.AddOp(COp("DemoRows", row, 4)).AddOp(COp("demorowsName", row, "first")).AddOp(COp("demorowsValue", row, "3"));
  CRet r = m_client->SendTxn(kUser, txn);
  ASSERT_TRUE(r.Success()) << r.Msg();
  CRet g = m_client->ReadGroups(kUser, CParam("DemoRows"), ".0", 0);
  ASSERT_TRUE(g.Success()) << g.Msg();
  EXPECT_EQ(g.Val()["DemoRows"][row.OidStr()]["demorowsName"].ToString(), "first");
  EXPECT_EQ(g.Val()["DemoRows"][row.OidStr()]["demorowsValue"].ToString(), "3");
  EXPECT_EQ(Read("demoRowsMade"), "1");
}

TEST_F(ClientServerTest, UsersAndRights) {
  // Unknown users are refused with a message, reads and writes alike.
  CRet r = m_client->ReadVar("nobody", "demoLevel", ".0", true);
  EXPECT_FALSE(r.Success());
  EXPECT_FALSE(r.Msg().empty());
  EXPECT_FALSE(m_client->SendOp("nobody", "demoLevel", ".0", "9").Success());
  // A user without permission row reads but does not write.
  EXPECT_EQ(Read("demoLevel", "viewer"), "5");
  EXPECT_FALSE(m_client->SendOp("viewer", "demoLevel", ".0", "9").Success());
  // An operator writes operator settings but not administrator ones.
  EXPECT_TRUE(m_client->SendOp("oper", "demoLevel", ".0", "9").Success());
  CRet denied = m_client->SendOp("oper", "demoSecret", ".0", "x");
  EXPECT_FALSE(denied.Success());
  EXPECT_FALSE(denied.Msg().empty());
  EXPECT_NE(Read("demoSecret"), "x");
  // The first administrator came from the admin file, which held a clear password and is gone.
  EXPECT_TRUE(m_client->SendOp("admin", "demoSecret", ".0", "y").Success());
  EXPECT_EQ(Read("demoSecret"), "y");
  struct stat st;
  EXPECT_NE(stat((m_root + "/admin.json").c_str(), &st), 0);
  CRet users = m_client->ReadGroups(kUser, CParam("Users"), ".0", 0);
  const CParam& admin = users.Val()["Users"][COid::Format("v", "admin").OidStr()];
  EXPECT_EQ(admin["usersPasswordHash"].ToString(),
            Talon::Crypto::HashSha256("first-secret", admin["usersPasswordSalt"].ToString()));
}

TEST_F(ClientServerTest, ChangesArePushedToManagedEventHandlers) {
  CTalonClient watcher("talon.fp", 10000, m_socket);
  RecordingSink sink;
  watcher.AddManagedEventHandler("demoLevel", &sink, ".0");
  ASSERT_TRUE(m_client->SendOp(kUser, "demoLevel", ".0", "77").Success());
  ASSERT_TRUE(m_client->SendOp(kUser, "demoLevel", ".0", "77").Success());  // no change, no push
  ASSERT_TRUE(m_client->SendOp(kUser, "demoLevel", ".0", "78").Success());
  ASSERT_TRUE(sink.WaitFor(2));
  EXPECT_EQ(sink.Seen(), (std::vector<std::string>{"demoLevel.0:5->77", "demoLevel.0:77->78"}));

  watcher.RemoveManagedEventHandler("demoLevel", &sink, ".0");
  ASSERT_TRUE(m_client->SendOp(kUser, "demoLevel", ".0", "79").Success());
  // A change of another watched variable, pushed after the removal, proves the stream moved on.
  RecordingSink marker;
  watcher.AddManagedEventHandler("demoRate", &marker, ".%");
  ASSERT_TRUE(m_client->SendOp(kUser, "demoRate", ".0", "11").Success());
  ASSERT_TRUE(marker.WaitFor(1));
  EXPECT_EQ(sink.Seen().size(), 2u);
  watcher.RemoveManagedEventHandler("demoRate", &marker, ".%");
}

TEST_F(ClientServerTest, BadFramesAndVanishingClientsDoNotStopTheServer) {
  int fd = RawConnect();
  std::string answer;
  struct Case {
    std::string frame;
    std::string msg;
  } cases[] = {
      {"this is not json", "Malformed request: not a JSON object"},
      {"[1, 2]", "Malformed request: not a JSON object"},
      {R"({"id": 5})", "Malformed request: no operation"},
      {R"({"id": 6, "op": "noSuchOp", "args": {}})", "Unknown operation: noSuchOp"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(Talon::CFrameIo::Write(fd, c.frame));
    ASSERT_EQ(Talon::CFrameIo::Read(fd, answer, 1 << 20, 5000), Talon::CFrameIo::Status::Ok);
    CParam a(answer, true);
    EXPECT_FALSE(CRet(a["ret"]).Success()) << c.frame;
    EXPECT_EQ(CRet(a["ret"]).Msg(), c.msg);
  }
  // The same connection still serves a good request, with wrongly typed arguments refused.
  ASSERT_TRUE(Talon::CFrameIo::Write(
      fd, R"({"id": 7, "op": "readVar", "args": {"user": "talon.uigate", "label": "demoLevel", "inst": ".0"}})"));
  ASSERT_EQ(Talon::CFrameIo::Read(fd, answer, 1 << 20, 5000), Talon::CFrameIo::Status::Ok);
  CParam good(answer, true);
  EXPECT_EQ(good["id"].ToInt32(), 7);
  EXPECT_EQ(CRet(good["ret"]).Val().ToString(), "5");
  ASSERT_TRUE(Talon::CFrameIo::Write(fd, R"({"id": 8, "op": "readVar", "args": {"user": ["x"], "label": 3}})"));
  ASSERT_EQ(Talon::CFrameIo::Read(fd, answer, 1 << 20, 5000), Talon::CFrameIo::Status::Ok);
  EXPECT_FALSE(CRet(CParam(answer, true)["ret"]).Success());
  close(fd);

  // An oversized frame is answered with an error and the connection ends.
  fd = RawConnect();
  ASSERT_EQ(send(fd, "\x7f\x00\x00\x00", 4, 0), 4);
  ASSERT_EQ(Talon::CFrameIo::Read(fd, answer, 1 << 20, 5000), Talon::CFrameIo::Status::Ok);
  EXPECT_NE(CRet(CParam(answer, true)["ret"]).Msg().find("too large"), std::string::npos);
  EXPECT_EQ(Talon::CFrameIo::Read(fd, answer, 1 << 20, 5000), Talon::CFrameIo::Status::Closed);
  close(fd);

  // A client that goes away in the middle of a request.
  fd = RawConnect();
  ASSERT_EQ(send(fd, "\x00\x00\x01\x00{\"id\": 9, \"op\": \"sendOp\"", 28, 0), 28);
  close(fd);

  // The server still serves, and nothing was half-applied.
  EXPECT_TRUE(m_client->SendOp(kUser, "demoLevel", ".0", "6").Success());
  EXPECT_EQ(Read("demoLevel"), "6");
  EXPECT_EQ(Read("demoTxnEnds"), "1");
}

TEST_F(ClientServerTest, ClientOutlivesAServerRestart) {
  ASSERT_TRUE(m_client->SendOp(kUser, "demoLevel", ".0", "33").Success());
  CTalonClient listener("talon.fp", 10000, m_socket);
  RecordingSink sink;
  listener.AddManagedEventHandler("demoName", &sink, ".%");
  EXPECT_EQ(m_server.Stop(), 0);
  CRet down = m_client->ReadVar(kUser, "demoLevel", ".0", true);
  EXPECT_FALSE(down.Success());
  EXPECT_EQ(down.Code(), CTalonClient::kCodeTransport);
  ASSERT_TRUE(m_server.Start(m_root, m_socket));
  // The next call connects again; the saved setting came back from the settings database.
  EXPECT_EQ(Read("demoLevel"), "33");
  // The client that only listens found the server again by itself, with its subscription.
  for (int i = 0; i < 500 && !listener.IsConnected(); ++i) usleep(20000);
  ASSERT_TRUE(listener.IsConnected());
  // Its renewed subscription may still be on the way: write until a change arrives.
  for (int i = 0; i < 250 && sink.Seen().empty(); ++i) {
    ASSERT_TRUE(m_client->SendOp(kUser, "demoName", ".0", "n" + std::to_string(i)).Success());
    usleep(20000);
  }
  ASSERT_FALSE(sink.Seen().empty());
  EXPECT_EQ(sink.Seen()[0].compare(0, 10, "demoName.0"), 0);
}

TEST_F(ClientServerTest, EveryReadReachesTheEngineWithItsArguments) {
  ASSERT_TRUE(m_client->SendOp(kUser, "demoRate", ".0", "42").Success());
  for (const char* name : {"a", "b", "c"}) {
    COid row = COid::Format("v", name);
    CTxn txn;
    txn.AddOp(COp("DemoRows", row, 4)).AddOp(COp("demorowsValue", row, "42"));
    ASSERT_TRUE(m_client->SendTxn(kUser, txn).Success());
  }
  CRet vars = m_client->ReadVars(kUser, CParam("demoR%"));
  EXPECT_EQ(vars.Val()["demoRate"][".0"].ToString(), "42");
  EXPECT_EQ(vars.Val()["demoRowsMade"][".0"].ToString(), "3");

  CRet byValue = m_client->ReadVarsByValue(kUser, CParam("demorowsValue.%"), "42");
  EXPECT_EQ(byValue.Val()["demorowsValue"].Length(), 3u);
  EXPECT_TRUE(m_client->ReadVarsByValue(kUser, CParam("demorowsValue.%"), "43").Val().IsNull());

  CRet bulk = m_client->ReadBulk(kUser, CParam("demorowsValue"), 2, false);
  EXPECT_EQ(bulk.Val()["demorowsValue"].Length(), 2u);

  COid b = COid::Format("v", "b");
  CRet groups = m_client->ReadGroups(kUser, CParam("DemoRows"), b, 1);
  ASSERT_EQ(groups.Val()["DemoRows"].Length(), 1u);
  EXPECT_EQ(groups.Val()["DemoRows"].GetKey(0), b.OidStr());

  CRet stores = m_client->ReadStores(kUser, CParam("DemoRows"), 0, ".0", 0);
  EXPECT_EQ(stores.Val()["groups"]["DemoRows"]["rows"].Length(), 3u);
  uint64_t revision = stores.Val()["revision"].ToUInt64();
  EXPECT_GT(revision, 0u);
  EXPECT_EQ(m_client->ReadStores(kUser, CParam("DemoRows"), revision, ".0", 0).Val()["groups"].Length(), 0u);

  CRet perms = m_client->ReadPermissions("oper", CParam("demoSecret"));
  EXPECT_TRUE(perms.Val()["demoSecret"]["read"].ToBool());
  EXPECT_FALSE(perms.Val()["demoSecret"]["write"].ToBool());
  EXPECT_TRUE(m_client->ReadVarSpecs(CParam("demoLevel")).Val().KeyExists("demoLevel"));
  EXPECT_TRUE(m_client->ReadGroupSpecs(CParam("Demo%")).Val().KeyExists("DemoRows"));
  // ReadValue acts as the client itself ("talon.uigate" here).
  EXPECT_EQ(m_client->ReadValue("demoRate", ".0").Val().ToString(), "42");
  EXPECT_FALSE(m_client->ReadValue("demoRate", ".5").Success());
}

TEST_F(ClientServerTest, ThreadsShareOneClientWithoutCrossedAnswers) {
  // Each thread owns one row and checks that every answer it gets is its own.
  const int kThreads = 4, kRounds = 40;
  for (int t = 0; t < kThreads; ++t) {
    COid row = COid::Format("v", "t" + std::to_string(t));
    CTxn txn;
    txn.AddOp(COp("DemoRows", row, 4));
    ASSERT_TRUE(m_client->SendTxn(kUser, txn).Success());
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      m_client->AttachThread();
      COid row = COid::Format("v", "t" + std::to_string(t));
      for (int i = 0; i < kRounds; ++i) {
        std::string value = std::to_string(t * 1000 + i);
        if (!m_client->SendOp(kUser, "demorowsValue", row, value).Success()) ++wrong;
        if (m_client->ReadVar(kUser, "demorowsValue", row, true).Val().ToString() != value) ++wrong;
      }
      m_client->DetachThread();
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ClientServerTest, CallsAndHandlersShareOneClientAndItsConnection) {
  // Callers read their own answers while the client also takes changes for a handler:
  // every answer reaches its caller and every change the handler.
  RecordingSink sink;
  m_client->AddManagedEventHandler("demoName", &sink, ".%");
  const int kThreads = 3, kRounds = 30;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        const std::string value = "n" + std::to_string(t * 1000 + i);
        if (!m_client->SendOp(kUser, "demoName", ".0", value).Success()) ++wrong;
        if (m_client->ReadVar(kUser, "demoLevel", ".0", true).Code() == CTalonClient::kCodeTransport) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(sink.WaitFor(kThreads * kRounds));
  m_client->RemoveManagedEventHandler("demoName", &sink, ".%");

  // A server restarted between two calls: the next call goes out on a new connection.
  ASSERT_TRUE(m_client->SendOp(kUser, "demoLevel", ".0", "44").Success());
  EXPECT_EQ(m_server.Stop(), 0);
  ASSERT_TRUE(m_server.Start(m_root, m_socket));
  EXPECT_EQ(Read("demoLevel"), "44");
}
