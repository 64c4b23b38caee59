// The framework server under load and faults, as a unit left running for years meets them:
// many clients at once while the engine's own threads write, a server killed in the middle
// of writes, a thousand idle connections, and a client that stops reading its changes.
// Each runs for a few seconds (CTest label "soak").
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../server/DemoModel.h"
#include "../server/ServerProcess.h"
#include "../server/TempRoot.h"
#include "talon/CFrameIo.h"
#include "talon/CServerOpts.h"
#include "talon/CTalonConnection.h"
#include "talon/CTalonClient.h"
#include "talon/CTalonServer.h"
#include "talon/CVarSpecFactory.h"

using namespace Talon;
using Clock = std::chrono::steady_clock;

namespace {

const char* kUser = "talon.uigate";

size_t CountEntries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Waits until pred holds, at most s seconds.
template <typename Pred>
bool WaitUntil(Pred pred, int s = 10) {
  auto end = Clock::now() + std::chrono::seconds(s);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}


// A saved group and a list with one saved value per row, owned by no handler.
void DeclareSoakModel() {
  if (CVarSpecFactory::GetGroupSpec("Soak").IsDeclared()) return;
  CVarSpecFactory::DeclareGroup("Soak", false);
  CVarSpecFactory::DeclareVar("Soak", CVarSpec("soakLevel", SCHEMA_SETTING, VAR_TYPE_INT, "0")
                                          .SetRange(0, 1000)
                                          .SetStorage(VAR_STORAGE_SAVED));
  CVarSpecFactory::DeclareGroup("SoakRows", true, true);
  CVarSpecFactory::DeclareVar("SoakRows", CVarSpec("soakrowsValue", SCHEMA_SETTING, VAR_TYPE_INT, "0")
                                              .SetStorage(VAR_STORAGE_SAVED));
}

std::unique_ptr<CServerOpts> Opts(const std::string& socket) {
  std::vector<std::string> args{"kestreld", "-f", "--socket", socket};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  return std::unique_ptr<CServerOpts>(new CServerOpts(static_cast<int>(args.size()), argv.data(), "", ""));
}

// Keeps the last value it was given.
class LastValueSink : public IManagedEventSink {
 public:
  void HandleEvent(const std::string&, const COid&, const std::string&, const std::string& newVal,
                   const CParam&) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_last = newVal;
    m_changed.notify_all();
  }
  bool WaitFor(const std::string& value, int s) {
    std::unique_lock<std::mutex> l(m_lock);
    return m_changed.wait_for(l, std::chrono::seconds(s), [&] { return m_last == value; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::string m_last;
};

struct ClientResult {
  long lastAcked = 0;     // the last row value a transaction was told it had stored
  int transport = 0;      // calls that got no answer
  int refusedKept = 0;    // refusals answered as success
  int readsFailed = 0;
  bool gotLast = false;   // the final value reached the client's change handler
};

}  // namespace

// 200 clients at once, each reading, writing its own row (some writes refused by a range
// check), and adding and removing its change handler, while the engine's own thread keeps
// writing the watched variable. What a client was told is stored survives a restart, no
// refused value does, every handler still present sees the last value, and the server gives
// back every descriptor and thread its clients took.
TEST(ServerSoakTest, ManyClientsAtOnceKeepEveryPromise) {
  const int kClients = 200;
  TempRoot root;
  DeclareSoakModel();
  const std::string db = root.Path() + "/settings.db";
  const std::string socket = root.Path() + "/soak.sock";
  std::vector<ClientResult> results(kClients);
  {
    auto opts = Opts(socket);
    CTalonServer server(*opts, db);
    CServerDataEngine& engine = server.GetDataEngine();
    ASSERT_TRUE(engine.IsPersistent());
    engine.CreateGroup("Soak", COid(0), nullptr);
    engine.CreateList("SoakRows", COid(0), nullptr, nullptr, CParam(), CParam());
    for (int i = 1; i <= kClients; ++i) {
      ASSERT_TRUE(engine.InsertRow("SoakRows", COid(0), COid("." + std::to_string(i)), CParam(), CParam(), CParam()).Success());
    }
    ASSERT_TRUE(server.StartServer());
    ASSERT_TRUE(server.StartListening());
    const size_t fds = CountEntries("/proc/self/fd");
    const size_t threads = CountEntries("/proc/self/task");

    std::atomic<bool> stopWriter{false};
    std::thread writer([&] {
      for (int i = 0; !stopWriter; ++i) {
        engine.UpdateVar("soakLevel", COid(0), std::to_string(i % 500));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });

    std::atomic<int> subscribed{0};
    std::atomic<bool> lastWritten{false};
    std::mutex phaseLock;
    std::condition_variable phase;
    const auto churnEnd = Clock::now() + std::chrono::seconds(3);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        ClientResult& res = results[c];
        const COid row = COid("." + std::to_string(c + 1));
        CTalonClient client(kUser, 30000, socket);
        LastValueSink sink;
        bool handler = false;
        long k = 0;
        while (Clock::now() < churnEnd || k < 12) {  // at least two stored writes each
          ++k;
          switch ((k + c) % 5) {
            case 0: {
              CRet r = client.ReadVar(kUser, "soakLevel", COid(0), true);
              res.readsFailed += !r.Success();
              break;
            }
            case 1:
            case 2: {
              // Every fourth write carries an out-of-range level and must change nothing.
              const bool refuse = k % 4 == 1;
              CTxn txn;
              txn.AddOp(COp("soakrowsValue", row, CParam(std::to_string(refuse ? -k : k))));
              txn.AddOp(COp("soakLevel", COid(0), CParam(refuse ? "5000" : std::to_string(k % 500))));
              CRet r = client.SendTxn(kUser, txn);
              if (r.Code() == CTalonClient::kCodeTransport) {
                ++res.transport;
              } else if (refuse) {
                res.refusedKept += r.Success();
              } else if (r.Success()) {
                res.lastAcked = k;
              }
              break;
            }
            default:
              if (handler) {
                client.RemoveManagedEventHandler("soakLevel", &sink, ".0");
              } else {
                client.AddManagedEventHandler("soakLevel", &sink, ".0");
              }
              handler = !handler;
              break;
          }
        }
        if (!handler) client.AddManagedEventHandler("soakLevel", &sink, ".0");
        // A round trip after the subscription: the server has taken it once this answers.
        res.readsFailed += !client.ReadVar(kUser, "soakLevel", COid(0), true).Success();
        {
          std::unique_lock<std::mutex> l(phaseLock);
          ++subscribed;
          phase.notify_all();
          phase.wait(l, [&] { return lastWritten.load(); });
        }
        res.gotLast = sink.WaitFor("999", 20);
        client.RemoveManagedEventHandler("soakLevel", &sink, ".0");
      });
    }
    {
      std::unique_lock<std::mutex> l(phaseLock);
      ASSERT_TRUE(phase.wait_for(l, std::chrono::seconds(120), [&] { return subscribed == kClients; }));
    }
    stopWriter = true;
    writer.join();
    engine.UpdateVar("soakLevel", COid(0), "999");
    {
      std::lock_guard<std::mutex> l(phaseLock);
      lastWritten = true;
    }
    phase.notify_all();
    for (auto& t : clients) t.join();

    EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/fd") <= fds; }))
        << CountEntries("/proc/self/fd") << " descriptors, " << fds << " before";
    EXPECT_TRUE(WaitUntil([&] { return CountEntries("/proc/self/task") <= threads; }))
        << CountEntries("/proc/self/task") << " threads, " << threads << " before";
  }

  int acked = 0;
  for (int c = 0; c < kClients; ++c) {
    const ClientResult& r = results[c];
    EXPECT_EQ(r.transport, 0) << "client " << c;
    EXPECT_EQ(r.refusedKept, 0) << "client " << c;
    EXPECT_EQ(r.readsFailed, 0) << "client " << c;
    EXPECT_TRUE(r.gotLast) << "client " << c;
    acked += r.lastAcked > 0;
  }
  EXPECT_EQ(acked, kClients) << "some clients never had a transaction stored: the load was too light to tell";

  CServerDataEngine restarted(db);
  restarted.CreateGroup("Soak", COid(0), nullptr);
  restarted.CreateList("SoakRows", COid(0), nullptr, nullptr, CParam(), CParam());
  for (int c = 0; c < kClients; ++c) {
    CRet v = restarted.GetVar(DB_AUTH_USER, "soakrowsValue", COid("." + std::to_string(c + 1)));
    ASSERT_TRUE(v.Success()) << v.Msg();
    EXPECT_EQ(CParam(v.Val()).ToString(), std::to_string(results[c].lastAcked)) << "row of client " << c;
  }
}

// A client writes in a loop while its server is killed (SIGKILL) and started again: each
// time, the value the server holds afterwards is the last one it acknowledged or the one
// whose answer the kill cut off, and the settings database stays sound.
TEST(ServerSoakTest, KilledServerKeepsWhatItAcknowledged) {
  TempRoot root;
  const std::string socket = root.Path() + "/kill.sock";
  CTalonClient client(kUser, 3000, socket);
  long next = 0;
  long acked = -1;
  for (int round = 0; round < 4; ++round) {
    ServerProcess server;
    ASSERT_TRUE(server.Start(root.Path(), socket));
    if (acked >= 0) {
      CRet r = client.ReadVar(kUser, "demoLevel", COid(0), true);
      ASSERT_TRUE(r.Success()) << r.Msg();
      const long held = CParam(r.Val()).ToInt32(-1);
      EXPECT_TRUE(held == acked % 101 || held == next % 101)
          << "round " << round << ": holds " << held << ", acknowledged " << acked % 101 << ", cut off " << next % 101;
    }
    if (round == 3) {
      EXPECT_EQ(server.Stop(), 0);
      break;
    }
    std::atomic<bool> failed{false};
    std::thread writerThread([&] {
      for (;;) {
        CRet r = client.SendOp(kUser, "demoLevel", COid(0), std::to_string(next % 101));
        if (!r.Success()) {
          failed = true;
          return;
        }
        acked = next++;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + 200 * round));
    server.Kill();
    writerThread.join();
    EXPECT_TRUE(failed);
  }
  EXPECT_GT(acked, 10) << "too few writes to tell";

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((root.Path() + "/var/config/talon/settings.db").c_str(), &db, SQLITE_OPEN_READONLY,
                            nullptr),
            SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
  sqlite3_finalize(st);
  sqlite3_close(db);
}

// A thousand clients that connect and say nothing do not keep a new one from being served.
TEST(ServerSoakTest, IdleConnectionsDoNotStopANewClient) {
  TempRoot root;
  const std::string socket = root.Path() + "/idle.sock";
  ServerProcess server;
  ASSERT_TRUE(server.Start(root.Path(), socket));
  std::vector<int> idle;
  for (int i = 0; i < 1000; ++i) {
    int fd = ConnectUnix(socket);
    ASSERT_GE(fd, 0) << "connection " << i;
    idle.push_back(fd);
  }
  auto start = Clock::now();
  CTalonClient client(kUser, 10000, socket);
  CRet r = client.ReadVar(kUser, "demoLevel", COid(0), true);
  EXPECT_TRUE(r.Success()) << r.Msg();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  for (int fd : idle) close(fd);
  EXPECT_EQ(server.Stop(), 0);
}

// A client that subscribes and then reads nothing: the engine's writes and other clients'
// answers go on at their pace, and once more changes wait for that client than the bound
// allows its connection is dropped.
TEST(ServerSoakTest, AClientThatStopsReadingIsDroppedWithoutHoldingOthers) {
  TempRoot root;
  Demo::DeclareModel();
  const std::string socket = root.Path() + "/slow.sock";
  auto opts = Opts(socket);
  CTalonServer server(*opts, "");
  CServerDataEngine& engine = server.GetDataEngine();
  engine.CreateGroup("Demo", COid(0), nullptr);
  ASSERT_TRUE(server.StartServer());
  ASSERT_TRUE(server.StartListening());

  int slow = ConnectUnix(socket);
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(CFrameIo::Write(slow, R"({"op": "hello", "args": {"name": "talon.uigate"}})"));
  ASSERT_TRUE(CFrameIo::Write(slow, R"({"id": 1, "op": "subscribe", "args": {"sub": 1, "label": "demoName", "inst": ".0"}})"));
  CTalonClient other(kUser, 5000, socket);
  // Round trip of the other client: the server has both connections; the slow one's
  // subscription is in once a change reaches it.
  ASSERT_TRUE(other.ReadVar(kUser, "demoName", COid(0), true).Success());
  ASSERT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 2; }));

  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, failed{0};
  std::thread reader([&] {
    while (!stop) {
      CRet r = other.ReadVar(kUser, "demoLevel", COid(0), true);
      ++(r.Success() ? answered : failed);
    }
  });
  auto longest = Clock::duration::zero();
  const int writes = static_cast<int>(CTalonConnection::kMaxQueuedPushes) + 10000;
  for (int i = 0; i < writes; ++i) {
    auto t = Clock::now();
    engine.UpdateVar("demoName", COid(0), "name-" + std::to_string(i));
    longest = std::max(longest, Clock::now() - t);
  }
  EXPECT_TRUE(WaitUntil([&] { return server.GetConnectionCount() == 1; })) << "the slow client is still served";
  stop = true;
  reader.join();
  // A write held by the slow client would wait until it is dropped, far beyond this bound;
  // a loaded two-core machine under the sanitizers stalls a plain write for several seconds.
  EXPECT_LT(longest, std::chrono::seconds(20)) << "a write waited for the slow client";
  EXPECT_GT(answered.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_TRUE(other.ReadVar(kUser, "demoLevel", COid(0), true).Success());
  // The dropped client finds the end of its connection (after what was already sent).
  std::string body;
  CFrameIo::Status s;
  do {
    s = CFrameIo::Read(slow, body, CFrameIo::kMaxAnswer, 5000);
  } while (s == CFrameIo::Status::Ok);
  EXPECT_NE(s, CFrameIo::Status::Timeout);
  close(slow);
}
