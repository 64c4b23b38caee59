// The unicast receiver monitor with an injected address look-up and short periods, on the
// real "MoniterScheduler" thread. Waits are bounded generously; nothing asserts a time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ReceiverMonitor.h"

namespace {

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The receiver's answer, changed by the test; every look-up is counted with its arguments.
struct Receiver {
  std::mutex lock;
  XP::CMacAddress mac;
  std::atomic<int> lookups{0};
  std::string lastNic;
  std::string lastIp;
  XP::CMacAddress Resolve(const XP::CIpAddress& ip, const std::string& nic) {
    std::lock_guard<std::mutex> g(lock);
    ++lookups;
    lastNic = nic;
    lastIp = ip.GetIp();
    return mac;
  }
  void Set(const std::string& text) {
    std::lock_guard<std::mutex> g(lock);
    mac = XP::CMacAddress(text);
  }
};

// A subscriber; an optional action runs inside its call (re-entrancy).
struct Subscriber {
  std::mutex lock;
  std::vector<std::string> reports;
  std::function<void()> action;
  void OnMac(const XP::CMacAddress& mac) {
    {
      std::lock_guard<std::mutex> g(lock);
      reports.push_back(mac.ToString(true));
    }
    if (action) action();
  }
  std::vector<std::string> Reports() {
    std::lock_guard<std::mutex> g(lock);
    return reports;
  }
  size_t Count() { return Reports().size(); }
  ReceiverMonitor::MacFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Subscriber::OnMac).Bind<&Subscriber::OnMac>(this);
  }
};

const char* const kZero = "00:00:00:00:00:00";
const char* const kA = "00:11:22:33:44:55";
const char* const kB = "00:11:22:33:44:66";

class ReceiverMonitorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Monitor.SetResolver([this](const XP::CIpAddress& ip, const std::string& nic) { return m_Receiver.Resolve(ip, nic); });
    m_Monitor.Subscribe(m_Subscriber.Functor());
  }
  void TearDown() override {
    m_Monitor.Stop();
    m_Monitor.Unsubscribe(m_Subscriber.Functor());
  }
  static ReceiverMonitor::ReceiverMonitorConfig_t Config(const std::string& nic, uint32_t found = 40, uint32_t search = 10) {
    ReceiverMonitor::ReceiverMonitorConfig_t c;
    c.receiverIp = XP::CIpAddress("10.0.0.9");
    c.nicName = nic;
    c.foundPeriodMs = found;
    c.searchPeriodMs = search;
    return c;
  }
  // At least n more look-ups than now.
  bool WaitLookups(int n) {
    const int target = m_Receiver.lookups.load() + n;
    return WaitFor([&] { return m_Receiver.lookups.load() >= target; });
  }

  Receiver m_Receiver;
  Subscriber m_Subscriber;
  ReceiverMonitor m_Monitor;
};

TEST_F(ReceiverMonitorTest, ReportsOnlyChangesThroughFoundLostAndFoundAgain) {
  m_Monitor.Configure(Config("eth0"));
  EXPECT_FALSE(m_Monitor.IsRunning()) << "Configure does not start a stopped monitor";
  m_Monitor.Start();
  m_Monitor.Start();  // no second discovery chain
  // Nobody answers: nothing is reported, however many look-ups.
  ASSERT_TRUE(WaitLookups(3));
  EXPECT_EQ(m_Subscriber.Count(), 0u);
  EXPECT_FALSE(m_Monitor.IsFound());
  EXPECT_EQ(m_Receiver.lastNic, "eth0");
  EXPECT_EQ(m_Receiver.lastIp, "10.0.0.9");

  m_Receiver.Set(kA);
  ASSERT_TRUE(WaitFor([&] { return m_Monitor.IsFound(); }));
  ASSERT_TRUE(WaitLookups(2));
  m_Receiver.Set(kB);  // a new MAC while found
  ASSERT_TRUE(WaitFor([&] { return m_Subscriber.Count() >= 2; }));
  m_Receiver.Set("000000000000");  // lost
  ASSERT_TRUE(WaitFor([&] { return !m_Monitor.IsFound(); }));
  ASSERT_TRUE(WaitLookups(3));
  m_Receiver.Set(kA);
  ASSERT_TRUE(WaitFor([&] { return m_Subscriber.Count() >= 4; }));
  EXPECT_EQ(m_Subscriber.Reports(), (std::vector<std::string>{kA, kB, kZero, kA}));

  m_Monitor.Stop();
  m_Monitor.Stop();
  EXPECT_FALSE(m_Monitor.IsRunning());
  const int after = m_Receiver.lookups.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_LE(m_Receiver.lookups.load(), after + 1) << "a stopped monitor looks nothing up";
}

TEST_F(ReceiverMonitorTest, ReconfiguringARunningMonitorReportsTheSameMacAgain) {
  m_Receiver.Set(kA);
  m_Monitor.Configure(Config("eth0"));
  m_Monitor.Start();
  ASSERT_TRUE(WaitFor([&] { return m_Subscriber.Count() == 1; }));
  m_Monitor.Configure(Config("eth1"));
  EXPECT_TRUE(m_Monitor.IsRunning());
  ASSERT_TRUE(WaitFor([&] { return m_Subscriber.Count() == 2; }));
  EXPECT_EQ(m_Subscriber.Reports(), (std::vector<std::string>{kA, kA}));
  EXPECT_EQ(m_Receiver.lastNic, "eth1");
}

TEST_F(ReceiverMonitorTest, SubscriberMayRestartOrStopTheMonitorFromItsOwnCall) {
  // The FPGA output's way: reprogram on a new MAC, which stops, reconfigures and starts.
  std::atomic<int> restarts{0};
  m_Subscriber.action = [&] {
    m_Monitor.Stop();
    m_Monitor.Configure(Config("eth0"));
    m_Monitor.Start();
    ++restarts;
  };
  m_Receiver.Set(kA);
  m_Monitor.Configure(Config("eth0"));
  m_Monitor.Start();
  ASSERT_TRUE(WaitFor([&] { return restarts.load() == 1 && m_Monitor.IsFound(); }));
  // The MAC taken after the subscribers ran: the same answer is not reported again.
  ASSERT_TRUE(WaitLookups(3));
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_TRUE(m_Monitor.IsRunning());

  // A subscriber that only stops (here on the loss, when the period would change): the
  // monitor stays stopped.
  m_Subscriber.action = [&] { m_Monitor.Stop(); };
  m_Receiver.Set("000000000000");
  ASSERT_TRUE(WaitFor([&] { return m_Subscriber.Count() == 2; }));
  ASSERT_TRUE(WaitFor([&] { return !m_Monitor.IsRunning(); }));
  const int after = m_Receiver.lookups.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(m_Receiver.lookups.load(), after);
}

}  // namespace
