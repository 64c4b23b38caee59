// The raw adapter output with a recording "pcap" output: binding at construction and at
// each link-up, the per-period drop count, and a unit without the plug-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NetworkAdapterOutput.h"
#include "RecordingNetOutput.h"
#include "sysenv/testing/LogCapture.h"
#include "talon/CServerDataEngine.h"

using Talon::COid;
using Talon::CParam;

namespace {

// Runs a NetworkAdapterOutput for one adapter row on an in-memory engine, with RecordingNetOutput
// standing in for the plug-in. Install decides whether the adapter finds an output, so it must be
// called before the adapter is constructed. Link changes then arrive as engine variables, while
// the tests call CheckInterface themselves to end a counting period. Results are read from the
// recorder and from the published drop count.
const char* const kEth1 = ".2.0.0.0.0.1";

class NetworkAdapterOutputTest : public ::testing::Test {
 protected:
  // The row with the name has to exist before an adapter is constructed, because the first bind
  // already uses "eth1".
  void SetUp() override {
    m_Engine.CreateList("NetworkAdapter", COid(0), nullptr, nullptr, CParam(), CParam());
    CParam row(Talon::PARAM_OBJECT);
    row["networkadapterName"] = "eth1";
    m_Engine.InsertRow("NetworkAdapter", COid(0), COid(kEth1), row, CParam(), CParam());
    m_Engine.CreateList("NetworkAdapterOutput", COid(0), nullptr, nullptr, CParam(), CParam());
  }
  // The installed state outlives a test, so the plug-in is put back after the test that removes
  // it.
  void TearDown() override { RecordingNetOutput::Install(true); }
  std::string Dropped() {
    return m_Engine.GetVar(Talon::DB_AUTH_USER, "networkadapteroutputDroppedPackets", COid(kEth1), true)
        .Val()
        .ToString("");
  }
  void Link(const std::string& value) {
    m_Engine.UpdateVar("networkconnectorLinkStatus", COid(kEth1), value, false, CParam(Talon::PARAM_OBJECT), true);
  }
  Talon::CServerDataEngine m_Engine{""};
  XP::CSchedule m_Schedule;
};

TEST_F(NetworkAdapterOutputTest, BindsPublishesAndCountsDropsPerPeriod) {
  RecordingNetOutput::Install();
  NetworkAdapterOutput adapter(m_Engine, COid(kEth1), m_Schedule);
  RecordingNetOutput* output = RecordingNetOutput::Last();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(adapter.GetOutput(), output);
  EXPECT_EQ(Dropped(), "0");
  EXPECT_EQ(output->Names(), std::vector<std::string>{"eth1"});
  EXPECT_EQ(output->timeout.load(), 10000000u);
  EXPECT_EQ(m_Schedule.GetEventCount(), 1u);

  // Three drops give 3 at the first check and 0 at the second, so the published figure covers one
  // period and is not a running total.
  for (int i = 0; i < 3; ++i) output->Drop();
  adapter.CheckInterface();
  EXPECT_EQ(Dropped(), "3");
  adapter.CheckInterface();
  EXPECT_EQ(Dropped(), "0");
}

TEST_F(NetworkAdapterOutputTest, RebindsOnEveryLinkUpOnly) {
  RecordingNetOutput::Install();
  NetworkAdapterOutput adapter(m_Engine, COid(kEth1), m_Schedule);
  RecordingNetOutput* output = RecordingNetOutput::Last();
  ASSERT_NE(output, nullptr);
  // Each value is a change; only "2" binds again.
  for (const char* value : {"1", "2", "1", "3", "2", "02"}) Link(value);
  // Names holds one entry for each bind: one from construction and two from the "2" values make 3.
  // "02" adds none, so the value is matched as text and not as a number.
  EXPECT_EQ(output->Names().size(), 3u);
  // Another adapter's link does nothing here.
  m_Engine.UpdateVar("networkconnectorLinkStatus", COid(".2.0.0.0.0.9"), "2", false, CParam(Talon::PARAM_OBJECT), true);
  EXPECT_EQ(output->Names().size(), 3u);
}

TEST_F(NetworkAdapterOutputTest, WithoutThePluginOffersNoOutputAndStillPublishes) {
  RecordingNetOutput::Install(false);
  LogCapture log("kestrel.networkadapteroutput");
  NetworkAdapterOutput adapter(m_Engine, COid(kEth1), m_Schedule);
  EXPECT_EQ(adapter.GetOutput(), nullptr);
  EXPECT_EQ(RecordingNetOutput::Last(), nullptr);
  EXPECT_TRUE(log.Has("\"pcap\" plug-in is missing"));
  EXPECT_EQ(Dropped(), "0");
  // Going to "1" first makes the following "2" a real change, the case that would bind if there
  // were an output.
  Link("1");
  Link("2");  // nothing to bind, nothing dereferenced
  adapter.CheckInterface();
  EXPECT_EQ(Dropped(), "0");
}

}  // namespace
