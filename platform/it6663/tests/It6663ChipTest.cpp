// The simulated splitter's rules, with the ports plugged by the board's own tools.
#include "it6663/it6663.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class It6663Chip : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(Run({SIM_BOARD_SETUP}), 0);
    char device[] = "/dev/i2c-0";
    it6663I2cInterfaceInit(device);
    it6663_InitParameter(1, 1);
    it6663_Init();
  }
  int Run(std::vector<std::string> args) {
    return SysEnv::Testing::RunInRoot(args, m_root.Path()).status;
  }
  int Splitter(const std::string& words) {
    std::vector<std::string> args{SIM_HDMI_SPLITTER};
    size_t at = 0;
    while (at < words.size()) {
      size_t end = words.find(' ', at);
      if (end == std::string::npos) end = words.size();
      args.push_back(words.substr(at, end - at));
      at = end + 1;
    }
    return Run(args);
  }
  static It6663Status_t Poll() {
    It6663Status_t s;
    IT6663_CheckChange(&s);
    return s;
  }

  SysEnv::Testing::TempRoot m_root;
};

TEST_F(It6663Chip, StatusFollowsThePortsAndTheControl) {
  struct Case {
    std::vector<std::string> commands;
    uint8_t control;
    // rx5v, rxHpd, width, height, rate, interlaced, tx1Hpd, tx1Mode, tx2Hpd, tx2Mode
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{}, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      // A source without a sink: +5 V but no hot-plug, so no raster.
      {{"rx signal 3840x2160p60"}, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {{"rx signal 3840x2160p60", "tx1 plug"}, 1, {1, 1, 3840, 2160, 60, 0, 1, 0, 0, 0}},
      // The control off holds hot-plug low.
      {{"rx signal 3840x2160p60", "tx1 plug"}, 0, {1, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
      // A 1080-line sink scales a taller raster down; the other passes it through.
      {{"rx signal 3840x2160p60", "tx1 plug --max 1080", "tx2 plug"}, 1, {1, 1, 3840, 2160, 60, 0, 1, 3, 1, 0}},
      {{"rx signal 1920x1080i50", "tx2 plug --max 1080"}, 1, {1, 1, 1920, 1080, 50, 1, 0, 0, 1, 0}},
      // A sink that takes more than 1080 lines is never scaled.
      {{"rx signal 3840x2160p30", "tx1 plug --max 2160"}, 1, {1, 1, 3840, 2160, 30, 0, 1, 0, 0, 0}},
      {{"rx signal 3840x2160p60", "tx1 plug", "rx unplug"}, 1, {0, 0, 0, 0, 0, 0, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(Run({SIM_BOARD_SETUP, "--splitter", "none"}), 0);
    ASSERT_EQ(Run({SIM_BOARD_SETUP}), 0);
    for (const std::string& command : c.commands) ASSERT_EQ(Splitter(command), 0) << command;
    IT6663_SetRxHpd(c.control);
    const It6663Status_t s = Poll();
    const std::vector<int> got{s.rx5v, s.rxHpd, s.rxWidth, s.rxHeight, s.rxRate, s.rxInterlaced,
                               s.tx1Hpd, s.tx1Mode, s.tx2Hpd, s.tx2Mode};
    EXPECT_EQ(got, c.expected) << ::testing::PrintToString(c.commands) << " control " << int(c.control);
  }
}

TEST_F(It6663Chip, ReportsTheEdidModeApplied) {
  EXPECT_EQ(Poll().edidMode, 1);
  IT6663_ChangeEdidMode(2);
  EXPECT_EQ(Poll().edidMode, 2);
}

TEST_F(It6663Chip, NoSplitterFittedReadsZeros) {
  ASSERT_EQ(Run({SIM_BOARD_SETUP, "--splitter", "none"}), 0);
  EXPECT_NE(Splitter("tx1 plug"), 0);
  const It6663Status_t s = Poll();
  EXPECT_EQ(s.edidMode, 0);
  EXPECT_EQ(s.tx1Hpd, 0);
}

TEST_F(It6663Chip, ToolRefusesBadWords) {
  for (const char* words : {"rx signal 3840x2160", "rx signal 0x0p60", "tx3 plug", "tx1 plug --max x", "rx"})
    EXPECT_EQ(Splitter(words), 2) << words;
}

}  // namespace
