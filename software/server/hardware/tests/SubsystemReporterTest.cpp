/*
 * Checks how a status word becomes event codes and how these reach the subscribed handlers. A test
 * places a word in the reporter, a report or a getter raises the event, and the recorder keeps its
 * code. The reporter remembers earlier states, so the order of the words within a test matters.
 */
#include "CSubsystemReporter.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

class Recorder : public CEventHandler {
 public:
  void OnEvent(int event, void* first, void* second) override {
    events.push_back(event);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(second, nullptr);
  }
  std::vector<int> events;
};

// Keeps the status word in memory, so a test can set it directly and see what the base class
// writes back.
class WordReporter : public CSubsystemReporter {
 public:
  unsigned char GetState() override { return word; }
  void SetState(unsigned char w) override { word = w; }
  unsigned char word = 0;
};

}  // namespace

TEST(SubsystemReporterTest, EventCodesOfStateWords) {
  struct Case { unsigned char word; int event; } cases[] = {
      {0x80, 2},  {0x90, 4},  {0xA0, 6},  {0xF0, 15}, {0xB0, 0}, {0x08, 6},  {0x09, 8}, {0x0A, 10},
      {0x0B, 12}, {0x0C, 14}, {0x0D, 14}, {0x0E, 0},  {0x10, 1}, {0x20, 3},  {0x30, 16}, {0x01, 5},
      {0x02, 7},  {0x03, 9},  {0x04, 11}, {0x05, 13}, {0x06, 0}, {0xFF, 0}};
  for (const Case& c : cases) {
    WordReporter r;  // fresh: nothing seen yet
    Recorder rec;
    r.Subscribe(&rec);
    r.word = c.word;
    r.ReportChanges();
    // Words such as 0xB0 still raise one event, with code 0. Stopping here on a wrong count also
    // protects the index below.
    ASSERT_EQ(rec.events.size(), 1u) << std::hex << int(c.word);
    EXPECT_EQ(rec.events[0], c.event) << std::hex << int(c.word);
    EXPECT_EQ(r.GetReportedSubsystemState(), static_cast<unsigned int>(c.event));
  }
}

TEST(SubsystemReporterTest, ChangesOnlyAndRememberedStates) {
  WordReporter r;
  Recorder rec, second;
  r.Subscribe(&rec);
  r.Subscribe(&second);
  r.word = 0x21;  // software code 5 replaces hardware code 3
  EXPECT_EQ(r.GetSubsystemState(), 5u);
  r.ReportChanges();  // the same word raises nothing
  EXPECT_EQ(rec.events, std::vector<int>{5});
  r.word = 0x92;  // a failure: code 4, remembered states untouched
  r.ReportChanges();
  r.word = 0x21;  // back: neither state changed since 0x21, so 0
  r.ReportChanges();
  EXPECT_EQ(rec.events, (std::vector<int>{5, 4, 0}));
  EXPECT_EQ(second.events, rec.events);
  EXPECT_EQ(r.GetHardwareState(), 3u);  // raised even without a change
  EXPECT_EQ(rec.events.size(), 4u);
  r.Unsubscribe(&second);
  // The upper half goes from 2 to 3 while the lower stays 1, so the hardware code 16 is reported
  // and not the software code 5.
  r.word = 0x31;
  r.ReportChanges();
  EXPECT_EQ(rec.events.back(), 16);
  EXPECT_EQ(second.events.size(), 4u);
}

// The failure flag is bit 3: 0x21 becomes 0x29 and then 0x21 again, with the other bits untouched.
TEST(SubsystemReporterTest, SoftwareFailureBit) {
  WordReporter r;
  r.word = 0x21;
  r.SetSwFailure(true);
  EXPECT_EQ(r.word, 0x29);
  EXPECT_TRUE(r.GetSwFailure());
  r.SetSwFailure(false);
  EXPECT_EQ(r.word, 0x21);
  EXPECT_FALSE(r.GetSwFailure());
}

// A handler registered twice is called twice for one event, but a single deregistration drops both
// entries, so the next one returns false.
TEST(EventSourceTest, RegistrationsInOrderWithRepeats) {
  CEventSource source;
  Recorder a;
  EXPECT_FALSE(source.HasSubscribers());
  EXPECT_TRUE(source.RegisterEventHandler(&a));
  EXPECT_TRUE(source.RegisterEventHandler(&a));
  EXPECT_TRUE(source.RaiseEvent(9, nullptr, nullptr));
  EXPECT_EQ(a.events, (std::vector<int>{9, 9}));
  EXPECT_TRUE(source.DeregisterEventHandler(&a));  // removes both
  EXPECT_FALSE(source.DeregisterEventHandler(&a));
  EXPECT_FALSE(source.HasSubscribers());
  source.RegisterEventHandler(&a);
  source.ClearSubscribers();
  EXPECT_FALSE(source.HasSubscribers());
}
