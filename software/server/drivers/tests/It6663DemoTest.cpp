// The HDMI splitter's control object over the splitter library's recording double.
#include "DriversSim.h"
#include "It6663Demo.h"
#include "LogCapture.h"
#include "it6663/testing/It6663Double.h"
#include "sysenv/testing/ScheduleThread.h"
#include "talon/COpS.h"
#include "talon/CTxnS.h"

#include <atomic>
#include <thread>

namespace {

// Tests the splitter's control object on a double that records library calls instead of reaching a
// chip. Settings enter as stored variables before the object is built or as client writes through
// ExecuteOp; results are read from the recorded calls, the published variables and the log. Most
// tests run the poll by hand, which fixes the order of events, and only the last one gives the
// schedule to a live thread. The double's state is shared by all tests, so it is reset before
// each.
class It6663DemoTest : public DriversSim {
 protected:
  void SetUp() override {
    DriversSim::SetUp();
    It6663Double::Reset();
  }
  void TearDown() override {
    // The thread stops before the object goes, so no poll can be running while it is destroyed.
    m_scheduleThread.Stop();
    m_demo.reset();
    DriversSim::TearDown();
  }
  // Kept out of SetUp so that a test can store settings before the object reads them.
  void Build() { m_demo.reset(new It6663Demo(*m_engine, m_schedule)); }
  // A client's write as the framework hands it over.
  void Write(const std::string& label, const std::string& value) {
    Talon::COpS op(label, Talon::COid(0), Talon::CParam(value));
    Talon::CTxnS txn("admin");
    m_demo->ExecuteOp(op, txn, *m_engine);
  }
  // The calls of one poll.
  std::vector<std::string> Poll() {
    // Drops the calls made by construction or earlier polls; each remaining one becomes its name
    // followed by its arguments, as in "IT6663_SetRxHpd 5".
    It6663Double::ClearCalls();
    m_demo->It6663DemoStatusMonitor();
    std::vector<std::string> out;
    for (const It6663Double::Call& c : It6663Double::Calls()) {
      std::string line = c.name;
      for (int a : c.args) line += " " + std::to_string(a);
      out.push_back(line);
    }
    return out;
  }

  // Declared before the object and the thread that use it, so it is destroyed after both.
  XP::CSchedule m_schedule;
  std::unique_ptr<It6663Demo> m_demo;
  SysEnv::Testing::ScheduleThread m_scheduleThread{m_schedule};
};

TEST_F(It6663DemoTest, StartsWithTheStoredSettings) {
  m_engine->UpdateVar("it6663HdmiOutputEnable", Talon::COid(0), "257");
  m_engine->UpdateVar("it6663EdidMode", Talon::COid(0), "3");
  Build();
  std::vector<std::string> names = It6663Double::Names();
  ASSERT_EQ(names, (std::vector<std::string>{"it6663I2cInterfaceInit", "it6663_InitParameter", "it6663_Init"}));
  EXPECT_EQ(It6663Double::Calls()[0].text, "/dev/i2c-0");
  // The stored 257 arrives as 1, its low eight bits, while the EDID mode 3 arrives unchanged.
  EXPECT_EQ(It6663Double::Calls()[1].args, (std::vector<int>{1, 3}));
  EXPECT_EQ(m_schedule.GetEventCount(), 1u);
}

// Writes act at the next poll, once, and only when they differ from what was applied.
TEST_F(It6663DemoTest, WritesReachTheChipAtTheNextPoll) {
  Build();  // both applied at 1 (the model's defaults)
  // The rows build on each other, each starting from what the one before applied. Writing 0 and
  // then 2 over an applied 2 causes no call, as only the last value counts at the poll. 256
  // becomes 0, and text that is no number is taken as 0.
  struct Step {
    std::vector<std::pair<std::string, std::string>> writes;
    std::vector<std::string> calls;
  } steps[] = {
      {{{"it6663EdidMode", "2"}}, {"IT6663_ChangeEdidMode 2", "IT6663_CheckChange"}},
      {{{"it6663EdidMode", "2"}}, {"IT6663_CheckChange"}},
      {{{"it6663HdmiOutputEnable", "256"}}, {"IT6663_SetRxHpd 0", "IT6663_CheckChange"}},
      {{{"it6663HdmiOutputEnable", "5"}, {"it6663HdmiOutputEnable", "5"}}, {"IT6663_SetRxHpd 5", "IT6663_CheckChange"}},
      {{{"it6663EdidMode", "0"}, {"it6663EdidMode", "2"}}, {"IT6663_CheckChange"}},
      {{{"it6663EdidMode", "x"}}, {"IT6663_ChangeEdidMode 0", "IT6663_CheckChange"}},
      {{{"it6663Rx_5V", "1"}}, {"IT6663_CheckChange"}},
  };
  for (const Step& s : steps) {
    // All writes of a row go in before its single poll, so writing 5 twice must give one call.
    for (const auto& w : s.writes) Write(w.first, w.second);
    EXPECT_EQ(Poll(), s.calls) << s.writes.front().first << "=" << s.writes.front().second;
  }
}

TEST_F(It6663DemoTest, UnknownLabelIsOnlyLogged) {
  Build();
  Capture log("kestrel52.It6663Demo");
  // The object publishes this variable but takes no writes for it, so it serves as the unknown
  // label.
  Write("it6663Rx_5V", "1");
  const std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "ERROR HandleVars() No handler registered for it6663Rx_5V");
}

TEST_F(It6663DemoTest, PublishesEveryPollAndLogsChangesOnly) {
  Build();
  // Zeroed first, so fields not set below, such as the second output's hot-plug state, read as low
  // or off.
  It6663Status_t s{};
  s.rx5v = 1;
  s.rxHpd = 1;
  s.rxWidth = 1920;
  s.rxHeight = 1080;
  s.rxRate = 60;
  s.tx1Hpd = 1;
  s.tx1Mode = 3;
  // 7 has no mode name: the published text is empty, while the log line shows the number.
  s.tx2Mode = 7;
  s.edidMode = 2;
  It6663Double::SetStatus(s);
  Capture log("kestrel52.it6663controlhal");
  Poll();
  const std::vector<std::pair<const char*, const char*>> published = {
      {"it6663Rx_5V", "ON"},           {"it6663Rx_HPD", "High"},  {"it6663Rx_Video", "1920x1080 P60"},
      {"it6663Tx1_HPD", "High"},       {"it6663Tx2_HPD", "Low"},  {"it6663Tx1_SplitterMode", "CALING_DOWN_MODE"},
      {"it6663Tx2_SplitterMode", ""},
  };
  for (const auto& p : published) EXPECT_EQ(Var(p.first, ".0"), p.second) << p.first;
  // With no earlier status to compare, the first poll logs the full block of eight lines in this
  // order.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "DEBUG RX HPD control AUTO", "DEBUG RX 5V ON, RX HPD Height", "DEBUG RX video : 1920x1080 P60",
                "DEBUG TX1 HPD Height",
                "DEBUG TX1 splitter mode 3,(BYPASS_MODE = 0,YUV_RGB_CONVERT_MODE =1,YUV_YUV_CONVERT_MODE = 2,"
                "CALING_DOWN_MODE = 3)",
                "DEBUG TX2 HPD Low",
                "DEBUG TX2 splitter mode 7,(BYPASS_MODE = 0,YUV_RGB_CONVERT_MODE =1,YUV_YUV_CONVERT_MODE = 2,"
                "CALING_DOWN_MODE = 3)",
                "DEBUG EDID mode = 2,( EDID2K = 0, EDID4K = 1, EDIDCopy = 2, EDIDCompose = 3)"}));

  // The same status again: nothing logged, everything published anew.
  m_engine->UpdateVar("it6663Rx_Video", Talon::COid(0), "stale");
  s.padding = 9;  // not compared
  It6663Double::SetStatus(s);
  Poll();
  EXPECT_TRUE(log.Lines().empty());
  // The stale text planted before the poll is gone, so publishing does not depend on a change.
  EXPECT_EQ(Var("it6663Rx_Video", ".0"), "1920x1080 P60");

  s.rxInterlaced = 1;
  s.rxRate = 50;
  s.tx1Mode = 0;
  It6663Double::SetStatus(s);
  Poll();
  // Only three fields changed, yet the whole block of eight lines is logged again.
  EXPECT_EQ(log.Lines().size(), 8u);
  EXPECT_EQ(Var("it6663Rx_Video", ".0"), "1920x1080 i50");
  EXPECT_EQ(Var("it6663Tx1_SplitterMode", ".0"), "BYPASS_MODE");
}

// The object goes while its poll runs on a live schedule: nothing may call into it after.
TEST_F(It6663DemoTest, DestroyedOnARunningSchedule) {
  Build();
  m_scheduleThread.Start();
  // IT6663_CheckChange ends a poll, so seeing it last means that the live thread has run one
  // before the object goes.
  ASSERT_TRUE(Eventually([] { return !It6663Double::Names().empty() && It6663Double::Names().back() == "IT6663_CheckChange"; }));
  m_demo.reset();
  // The schedule keeps running after the object is gone, so an event left behind would get the
  // chance to call into freed memory here.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  m_scheduleThread.Stop();
}

}  // namespace
