// The start-up monitor driven tick by tick (each tick is 2 s of its watch), with the power
// pin read from the board's model at every pause, and its probe against loopback.
#include "HisiStartupMonitor.h"

#include "HisiUpgradeFixture.h"

using namespace HisiUpgradeTest;

namespace {

// Takes no time; notes each pause with the power pin's level during it.
class PauseRecorder : public HisiSleeper {
 public:
  explicit PauseRecorder(std::function<std::string()> power) : m_power(std::move(power)) {}
  bool Sleep(unsigned ms) override {
    pauses.push_back({ms, m_power()});
    return true;
  }
  struct Pause_t {
    unsigned ms;
    std::string power;
  };
  std::vector<Pause_t> pauses;

 private:
  std::function<std::string()> m_power;
};

class HisiStartupMonitorTest : public HisiUpgradeFixture {
 protected:
  void Build(unsigned short probePort) {
    WriteSettings("socAddress=127.0.0.1\nprobePort=" + std::to_string(probePort) + "\n");
    m_monitor.reset(new HisiStartupMonitor(Engine(), m_schedule, &m_pauses));
  }
  void TearDown() override {
    m_monitor.reset();
    HisiUpgradeFixture::TearDown();
  }
  // Runs the job until the watch has counted to the given second.
  void TickTo(unsigned second) {
    for (; m_second < second; m_second += 2) m_monitor->StatusMonitor();
  }

  XP::CSchedule m_schedule;  // never processed: the test runs the job itself
  PauseRecorder m_pauses{[this] { return Power(); }};
  std::unique_ptr<HisiStartupMonitor> m_monitor;
  unsigned m_second = 0;
};

}  // namespace

TEST_F(HisiStartupMonitorTest, ReadyAt100SecondsEndsTheWatchWithoutPowerCycle) {
  Build(RefusingPort());
  EXPECT_EQ(Read("hisiStartupStatus"), "0");
  TickTo(100);
  Publish("hisisystemReady", "1");
  EXPECT_EQ(Read("hisiStartupStatus"), "1");
  // A SoC that goes unready again changes nothing of the watch: no restart, no cycle.
  Publish("hisisystemReady", "0");
  TickTo(800);
  EXPECT_TRUE(m_pauses.pauses.empty());
  EXPECT_EQ(Read("hisiStartupStatus"), "1");
  EXPECT_EQ(Read("hisiStartupFailedCond"), "1");
  EXPECT_EQ(EventLog().find("Subsystem Startup Failed"), std::string::npos);
}

TEST_F(HisiStartupMonitorTest, SilentSocIsPowerCycledOnceThenReportedFailed) {
  Build(RefusingPort());
  TickTo(180);  // elapsed 180 is not yet past the time-out
  EXPECT_TRUE(m_pauses.pauses.empty());
  TickTo(182);
  ASSERT_EQ(m_pauses.pauses.size(), 1u);
  EXPECT_EQ(m_pauses.pauses[0].ms, 500u);
  EXPECT_EQ(m_pauses.pauses[0].power, "0\n");  // off during the pause
  EXPECT_EQ(Power(), "1\n");                    // on again after it
  EXPECT_EQ(Read("hisiStartupFailedCond"), "1");
  TickTo(182 + 180);
  EXPECT_EQ(Read("hisiStartupFailedCond"), "1");
  TickTo(182 + 182);
  EXPECT_EQ(Read("hisiStartupFailedCond"), "2");
  EXPECT_EQ(Read("hisiStartupStatus"), "0");
  // The watch has ended: no second power cycle, even after a restart of the watch.
  TickTo(2000);
  m_monitor->StartWatchStartup();
  TickTo(2400);
  EXPECT_EQ(m_pauses.pauses.size(), 1u);
  EXPECT_EQ(Read("hisiStartupFailedCond"), "2");
  // A ready report after the failure still counts.
  Publish("hisisystemReady", "1");
  EXPECT_EQ(Read("hisiStartupStatus"), "1");
  EXPECT_EQ(Read("hisiStartupFailedCond"), "1");
  const std::string log = EventLog();
  EXPECT_NE(log.find("Subsystem Startup Failed"), std::string::npos) << log;
  EXPECT_NE(log.find("Subsystem Startup is ok"), std::string::npos) << log;
  EXPECT_NE(log.find("Subsystem"), std::string::npos) << log;
}

TEST_F(HisiStartupMonitorTest, ProbeCountsARefusalAsReachableAndSilenceAsNot) {
  {
    Build(RefusingPort());
    EXPECT_TRUE(m_monitor->IsHisiIpReachable());
    m_monitor.reset();
  }
  FullQueue full;
  Build(full.Port());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(m_monitor->IsHisiIpReachable());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));  // the 1 s bound holds
}

TEST_F(HisiStartupMonitorTest, NetworkStatusAndItsAlarmFollowTheProbe) {
  const unsigned short port = RefusingPort();
  std::unique_ptr<FullQueue> silent(new FullQueue(port));
  Build(port);
  // Unreachable while the SoC starts is no alarm yet.
  TickTo(4);
  EXPECT_EQ(Read("hisiNetworkStatus"), "0");
  EXPECT_EQ(Read("hisiNetworkConnectFailedCond"), "1");
  // The watch ends (ready) with the SoC still silent: now it is.
  Publish("hisisystemReady", "1");
  EXPECT_EQ(Read("hisiNetworkConnectFailedCond"), "2");
  // The port refuses from now on: reachable, cleared.
  silent.reset();
  TickTo(6);
  EXPECT_EQ(Read("hisiNetworkStatus"), "1");
  EXPECT_EQ(m_monitor->GetHisiNetStatus(), HisiStartupMonitor::HISI_NETWORK_REACHABLE);
  EXPECT_EQ(Read("hisiNetworkConnectFailedCond"), "1");
  // A change to unreachable raises it at once.
  silent.reset(new FullQueue(port));
  TickTo(8);
  EXPECT_EQ(Read("hisiNetworkStatus"), "0");
  EXPECT_EQ(Read("hisiNetworkConnectFailedCond"), "2");
  const std::string log = EventLog();
  EXPECT_NE(log.find("Subsystem Network status is abnormal"), std::string::npos) << log;
  EXPECT_NE(log.find("Subsystem Network status is normal"), std::string::npos) << log;
}
