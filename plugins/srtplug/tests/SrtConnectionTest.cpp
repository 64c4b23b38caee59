// The connection core without libsrt: a scripted socket decides each connect's outcome, so
// the state, error and reconnection rules, the configuration a delay is judged against, and
// status reads racing flaps and reconfigurations are checked exactly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "HaivisionSrtConnection.h"
#include "SrtTestSupport.h"

using namespace std::chrono_literals;

namespace {

class FakeSocket;

// What the sockets' connects give, in order; once it is used up a connect blocks until
// its socket is closed (a listener nobody calls).
struct Script {
  struct Outcome_t {
    SrtSocketState_e state;
    Vireo::SrtConnectionError_e lastError;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::deque<Outcome_t> outcomes;
  FakeSocket* current = nullptr;  // the socket built last
  unsigned int connects = 0;

  void Add(SrtSocketState_e state, Vireo::SrtConnectionError_e lastError, unsigned int times = 1) {
    std::lock_guard<std::mutex> guard(lock);
    for (unsigned int i = 0; i < times; ++i) outcomes.push_back({state, lastError});
    changed.notify_all();
  }
  unsigned int Connects() {
    std::lock_guard<std::mutex> guard(lock);
    return connects;
  }
  bool BreakCurrent();
};

struct FakeConfig {
  Script* script = nullptr;
  uint32_t discoveryTimeout = 3000;
  int localIp = 0;
  bool bindFails = false;
};

struct FakeStatus : Vireo::SrtCommonStatus_t {
  bool socketRead = false;  // the socket's statistics and status were taken
};

class FakeSocket {
 public:
  explicit FakeSocket(const FakeConfig& config)
      : m_Script(*config.script), m_State(config.bindFails ? SrtSocketClosed : SrtSocketOpened) {
    std::lock_guard<std::mutex> guard(m_Script.lock);
    m_Script.current = this;
  }
  ~FakeSocket() {
    std::lock_guard<std::mutex> guard(m_Script.lock);
    if (m_Script.current == this) m_Script.current = nullptr;
  }
  bool Connect() {
    std::unique_lock<std::mutex> guard(m_Script.lock);
    ++m_Script.connects;
    m_Script.changed.notify_all();
    m_Script.changed.wait(guard, [this] { return m_Closed || !m_Script.outcomes.empty(); });
    if (m_Closed) return false;
    m_State = m_Script.outcomes.front().state;
    m_LastError = m_Script.outcomes.front().lastError;
    m_Script.outcomes.pop_front();
    return m_State == SrtSocketConnected;
  }
  void Close() {
    std::lock_guard<std::mutex> guard(m_Script.lock);
    m_Closed = true;
    m_Script.changed.notify_all();
  }
  SrtSocketState_e GetSocketState() const {
    std::lock_guard<std::mutex> guard(m_Script.lock);
    return m_Closed ? SrtSocketClosed : m_State;
  }
  Vireo::SrtConnectionError_e GetLastConnectionError() const { return m_LastError; }
  void GetStats(FakeStatus& status, bool) { status.socketRead = true; }
  void GetStatus(FakeStatus&) {}

 private:
  friend struct Script;
  Script& m_Script;
  SrtSocketState_e m_State;
  Vireo::SrtConnectionError_e m_LastError = Vireo::SrtErrorNone;
  bool m_Closed = false;
};

bool Script::BreakCurrent() {
  std::lock_guard<std::mutex> guard(lock);
  if (!current || current->m_State != SrtSocketConnected) return false;
  current->m_State = SrtSocketBroken;
  return true;
}

typedef HaivisionSrtConnection<FakeConfig, FakeSocket> Connection_t;

// An owner as the input is one: its connected step blocks briefly with the mutex released
// (the read) and notices a connection that went.
class FakeOwner : private Connection_t::Owner {
 public:
  explicit FakeOwner(unsigned int delayMs = 1500) : connection(*this, "Test-SrtConn", delayMs) { connection.Run(); }
  ~FakeOwner() { connection.Shutdown(); }

  void Configure(const FakeConfig& config, Connection_t::ChangeTest_f changed) {
    connection.CloseSocket();
    connection.DelayForConfigChanging(config, changed);
    connection.WaitForConnectionInvalid();
    connection.CreateSocket(config);
  }
  FakeStatus Status(bool reset = false) {
    FakeStatus status;
    connection.GetStatus(status, reset);
    return status;
  }

  Connection_t connection;

 private:
  void ConnectedStep(Connection_t::Lock_t& lock) override {
    FakeSocket* socket = connection.GetConnectedSocket(lock);
    lock.unlock();
    std::this_thread::sleep_for(1ms);
    lock.lock();
    if (connection.IsClosing(lock)) return;
    if (socket->GetSocketState() != SrtSocketConnected) connection.ConnectionLost(lock);
  }
};

bool Never(const FakeConfig&, const FakeConfig&) { return false; }

TEST(SrtConnectionTest, OutcomeOfOneConnectAttempt) {
  struct Case_t {
    const char* name;
    SrtSocketState_e reduced;
    Vireo::SrtConnectionError_e lastError;
    uint32_t discoveryTimeout;
    Vireo::SrtConnectionState_e state;
    Vireo::SrtConnectionError_e error;
    uint64_t reconnections;
  } cases[] = {
      {"connected", SrtSocketConnected, Vireo::SrtErrorNone, 3000, Vireo::SrtConnectionConnected, Vireo::SrtErrorNone, 0},
      {"still connecting: rejected", SrtSocketConnecting, Vireo::SrtErrorNone, 3000, Vireo::SrtConnectionConnecting,
       Vireo::SrtErrorRejected, 1},
      {"timeout", SrtSocketClosed, Vireo::SrtErrorDiscoveryTimeout, 3000, Vireo::SrtConnectionConnecting,
       Vireo::SrtErrorDiscoveryTimeout, 1},
      {"timeout without limit", SrtSocketClosed, Vireo::SrtErrorDiscoveryTimeout, 0, Vireo::SrtConnectionConnecting,
       Vireo::SrtErrorNone, 0},
      {"broken: other", SrtSocketBroken, Vireo::SrtErrorOther, 0, Vireo::SrtConnectionConnecting,
       Vireo::SrtErrorOther, 1},
      {"opened: peer gone", SrtSocketOpened, Vireo::SrtErrorRemoteDisconnected, 3000, Vireo::SrtConnectionConnecting,
       Vireo::SrtErrorRemoteDisconnected, 1},
  };
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    Script script;
    script.Add(c.reduced, c.lastError);
    FakeOwner owner;
    FakeConfig config;
    config.script = &script;
    config.discoveryTimeout = c.discoveryTimeout;
    EXPECT_EQ(owner.Status().connectionState, Vireo::SrtConnectionInvalid);
    owner.Configure(config, &Never);
    // A failed attempt is over once the next socket's connect has begun.
    ASSERT_TRUE(SrtTest::WaitFor(
        [&] {
          return c.state == Vireo::SrtConnectionConnected ? owner.Status().connectionState == c.state
                                                          : script.Connects() >= 2;
        },
        10s));
    const FakeStatus s = owner.Status();
    EXPECT_EQ(s.connectionState, c.state);
    EXPECT_EQ(s.connectionError, c.error);
    EXPECT_EQ(s.reconnections, c.reconnections);
    EXPECT_EQ(s.socketRead, c.state == Vireo::SrtConnectionConnected);
    // A reset hands over the counts and restarts them; a reconfiguration restarts them too.
    owner.Status(true);
    EXPECT_EQ(owner.Status().reconnections, 0u);
    EXPECT_EQ(owner.Status().connectionError, Vireo::SrtErrorNone);
  }
}

// The delay is judged against the configuration last taken over: the defaults at first, and
// never one whose socket could not be bound.
TEST(SrtConnectionTest, DelayJudgedAgainstTheConfigurationTakenOver) {
  static std::vector<std::pair<int, int>> compared;
  compared.clear();
  auto byAddress = [](const FakeConfig& current, const FakeConfig& next) {
    compared.emplace_back(current.localIp, next.localIp);
    return current.localIp != next.localIp;
  };
  Script script;
  FakeOwner owner(1000);
  auto configure = [&](int localIp, bool bindFails) {
    FakeConfig config;
    config.script = &script;
    config.localIp = localIp;
    config.bindFails = bindFails;
    const auto start = std::chrono::steady_clock::now();
    owner.Configure(config, byAddress);
    return std::chrono::steady_clock::now() - start;
  };
  EXPECT_GE(configure(5, false), 1000ms);  // the first with an address waits
  configure(5, false);
  configure(6, true);  // refused: idle, and 5 stays the address compared with
  EXPECT_EQ(owner.Status().connectionState, Vireo::SrtConnectionInvalid);
  configure(6, false);
  EXPECT_EQ(owner.Status().connectionState, Vireo::SrtConnectionConnecting);
  const std::vector<std::pair<int, int>> expected = {{0, 5}, {5, 5}, {5, 6}, {5, 6}};
  EXPECT_EQ(compared, expected);
}

// Status readers (with and without reset) race connections that go and come back and
// reconfigurations: a reading is always one state's, with the socket's part only while
// connected, and the socket is never read while the worker replaces it.
TEST(SrtConnectionTest, StatusReadsRaceFlapsAndReconfiguration) {
  const unsigned int flaps = 40;
  Script script;
  script.Add(SrtSocketConnected, Vireo::SrtErrorNone, flaps + 2);
  FakeOwner owner;
  FakeConfig config;
  config.script = &script;
  owner.Configure(config, &Never);

  std::atomic<bool> done{false};
  std::atomic<unsigned int> torn{0}, connectedReads{0};
  auto reader = [&](bool reset) {
    while (!done.load()) {
      const FakeStatus s = owner.Status(reset);
      const bool connected = s.connectionState == Vireo::SrtConnectionConnected;
      if (s.socketRead != connected || s.connectionState > Vireo::SrtConnectionConnected) ++torn;
      if (connected) ++connectedReads;
    }
  };
  std::vector<std::thread> readers;
  for (bool reset : {false, false, true}) readers.emplace_back(reader, reset);
  unsigned int broken = 0;
  for (unsigned int i = 0; i < flaps * 100 && broken < flaps; ++i) {
    if (script.BreakCurrent()) ++broken;
    if (i == flaps * 20) owner.Configure(config, &Never);
    std::this_thread::sleep_for(2ms);
  }
  done.store(true);
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(broken, flaps);
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_GT(connectedReads.load(), 0u);
  EXPECT_TRUE(SrtTest::WaitFor([&] { return owner.Status().connectionState == Vireo::SrtConnectionConnected; }, 10s));
}

}  // namespace
