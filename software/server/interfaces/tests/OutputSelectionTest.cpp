// The output selection over a real FPGA MPEG-over-IP output on a recording register window:
// the stored selection at start, type and state changes at the end of a transaction, and
// the selected adapter's link published as outputNicLinkStatus.
#include <gtest/gtest.h>

#include <algorithm>

#include "I2cCommunicator.h"
#include "IpTxFixture.h"
#include "LogCapture.h"
#include "NetworkAdapterOutput.h"
#include "OutputInterface.h"
#include "vireo/TsRtTimestamper.h"

namespace {

// Runs an OutputInterface whose IP output writes to recorded registers, and judges it by the
// channel's on bit, the captured log and the published variables. Start stores a selection and
// then builds and initialises the output, so the first application works from stored values. Later
// changes go through a transaction or straight into HandleVars and UpdateOutput. Reading the
// captured log also empties it, which is why tests call Lines before the step they want to
// measure.
class OutputSelectionTest : public IpTxFixture {
 protected:
  void SetUp() override {
    IpTxFixture::SetUp();
    m_Engine.CreateList("NetworkAdapterOutput", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    // The output type and the IP output's multicast destination, as stored.
    Set("mpegiptxNic", ".0", kEth0);
    Set("mpegiptxDestinationIp", ".0", "239.1.2.3");
  }
  // The output works on the fixture's engine, registers and schedule, so it has to be destroyed
  // before the base class takes those down.
  void TearDown() override {
    m_Output.reset();
    IpTxFixture::TearDown();
  }
  // Type and state are stored first because Initialize applies what it finds. A caller starting a
  // second time must reset m_Output beforehand, as the new object is built before the pointer lets
  // go of the old one.
  void Start(const std::string& type, const std::string& state, bool withIpOutput = true) {
    Set("outputTransmitType", ".0", type);
    Set("outputState", ".0", state);
    XP::CSharedPtr<IpTxInterface> ip;
    if (withIpOutput)
      ip = XP::CSharedPtr<IpTxInterface>(new IpTxInterface(m_Engine, m_Mem, m_Schedule));
    m_Output.reset(new OutputInterface(m_Engine, m_Schedule, m_Mem, m_Outputs, m_Txn, m_Timestamper, ip,
                                       XP::CSharedPtr<SdiTxInterface>(), m_I2c));
    m_Output->Initialize();
  }
  // Compares whole lines, level word included. Since reading empties the log, a second Count after
  // the same step finds nothing.
  size_t Count(const std::string& line) {
    const std::vector<std::string> lines = m_Log.Lines();
    return std::count(lines.begin(), lines.end(), line);
  }
  bool IpOn() { return ChannelOn(kEth0Base); }

  Capture m_Log{"vmx.outputinterface"};
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> m_Outputs;
  Vireo::TsRtTimestamper m_Timestamper;
  I2cCommunicator m_I2c{"/dev/null-i2c"};
  std::unique_ptr<OutputInterface> m_Output;
};

TEST_F(OutputSelectionTest, TheStoredSelectionIsAppliedAtStart) {
  struct Case {
    const char* type;
    const char* state;
    bool ipOutput;
    size_t invalid;  // "invalid output id": type 0 switched off first
    bool on;
  } cases[] = {
      {"1", "1", true, 1, true},   {"1", "2", true, 1, false}, {"2", "1", true, 1, false},
      {"0", "1", true, 1, false},  {"1", "1", false, 1, false},
  };
  for (const Case& c : cases) {
    // Clears the channel register so that an "on" left by the case before cannot pass for this
    // one's result.
    m_Mem.Preset(kEth0Base, 0);
    m_Log.Lines();
    Start(c.type, c.state, c.ipOutput);
    const std::string label = std::string(c.type) + "/" + c.state + (c.ipOutput ? "" : " without IP output");
    EXPECT_EQ(Count("ERROR invalid output id"), c.invalid) << label;
    EXPECT_EQ(IpOn(), c.on) << label;
    EXPECT_EQ(m_Output->GetOutputInfo().current.type, Talon::CParam(c.type).ToUInt32(9)) << label;
    m_Output.reset();
    m_Txn.Clear();
  }
}

TEST_F(OutputSelectionTest, ANewStateSwitchesOnlyThatTypeAndANewTypeSwitchesTheOldOneOffFirst) {
  Start("1", "1");
  ASSERT_TRUE(IpOn());
  m_Log.Lines();
  ASSERT_TRUE(Write({{"outputState", "2"}}));
  EXPECT_FALSE(IpOn());
  EXPECT_EQ(Count("DEBUG OutputInterface::ChangeOutputState() type(1) state(2)"), 1u);
  ASSERT_TRUE(Write({{"outputState", "1"}}));
  EXPECT_TRUE(IpOn());
  // To SRT: the IP output goes off; SRT is recorded as current.
  m_Log.Lines();
  ASSERT_TRUE(Write({{"outputTransmitType", "2"}, {"outputState", "1"}}));
  EXPECT_FALSE(IpOn());
  // Both lines are searched in one snapshot, because a second read of the log would come back
  // empty.
  const std::vector<std::string> lines = m_Log.Lines();
  const auto off = std::find(lines.begin(), lines.end(), "DEBUG OutputInterface::ChangeOutputState() type(1) state(2)");
  const auto on = std::find(lines.begin(), lines.end(), "DEBUG OutputInterface::ChangeOutputState() type(2) state(1)");
  // If the "off" line were missing, its iterator would be the end and could not be less than the
  // other, so this also proves that it was logged.
  EXPECT_TRUE(off < on && on != lines.end());
  EXPECT_EQ(m_Output->GetOutputInfo().current.type, 2u);
  // Only the type is written. The state 1 stored by the transaction before still holds, so the IP
  // output comes on.
  ASSERT_TRUE(Write({{"outputTransmitType", "1"}}));
  EXPECT_TRUE(IpOn());
}

TEST_F(OutputSelectionTest, TheSelectedAdaptersLinkIsPublishedAtOnceAndFollowed) {
  // Type 0 selects no adapter, so the link value set next is already there when type 1 is chosen
  // and must be picked up at that moment.
  Start("0", "1");
  Set("networkconnectorLinkStatus", kEth0, "1");
  // Written inside the transaction, before its end.
  ASSERT_TRUE(m_Engine.SendOp("talon.uigate", "outputTransmitType", Talon::COid(0), Talon::CParam("1")).Success());
  EXPECT_EQ(Get("outputNicLinkStatus", ".0"), "1");
  m_Txn.ApplySettings();
  Set("networkconnectorLinkStatus", kEth0, "2");
  EXPECT_EQ(Get("outputNicLinkStatus", ".0"), "2");
  // An adapter no output uses: only logged.
  m_Log.Lines();
  Set("networkconnectorLinkStatus", kEth1, "1");
  EXPECT_EQ(Get("outputNicLinkStatus", ".0"), "2");
  // The current type is valid here, so a link change on an unused adapter logs no error, unlike in
  // the next test.
  EXPECT_EQ(Count("ERROR invalid output id"), 0u);
}

TEST_F(OutputSelectionTest, WhileNoValidTypeIsAppliedEveryLinkChangeLogsOnce) {
  Start("0", "1");
  for (const char* type : {"0", "7"}) {
    // The type is handed over and applied directly, without a transaction.
    m_Output->HandleVars("outputTransmitType", Talon::COid(0), Talon::CParam(type));
    m_Output->UpdateOutput();
    m_Log.Lines();
    Set("networkconnectorLinkStatus", kEth1, "1");
    Set("networkconnectorLinkStatus", kEth1, "2");
    EXPECT_EQ(Count("ERROR invalid output id"), 2u) << type;
    // An invalid type is still recorded as the current one: after "7" the current type is 7, and
    // each of the two link changes logged its own error.
    EXPECT_EQ(m_Output->GetOutputInfo().current.type, Talon::CParam(type).ToUInt32(9)) << type;
  }
}

}  // namespace
