// The plug-in's limited log line: a burst per period, then one line that says how many
// were held back.
#include <gtest/gtest.h>

#include <thread>

#include "HaivisionSrtLog.h"
#include "sysenv/testing/LogCapture.h"

namespace {

TEST(SrtLogTest, BurstPerPeriodThenTheCountHeldBack) {
  LogCapture log("vireo.haivision");
  HaivisionSrtLog once(log4cpp::Priority::WARN, 2000);
  HaivisionSrtLog three(log4cpp::Priority::NOTICE, 2000, 3);
  for (int i = 0; i < 100; ++i) {
    once.Print("once %d", i);
    three.Print("three %d", i);
  }
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"once 0", "three 0", "three 1", "three 2"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  log.Clear();
  once.Print("once %d", 100);
  three.PrintAt(log4cpp::Priority::ERROR, "three %d", 100);
  once.Print("once %d", 101);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"once 100 (99 more held back since the last line)",
                                                   "three 100 (97 more held back since the last line)"}));
}

}  // namespace
