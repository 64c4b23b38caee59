// The output selection with its SRT output and copy receiver: type 2 switches the SRT
// output, the SRT output applies its pending changes at every application whatever the type,
// a link or address change of its adapter re-applies it even when SRT is not selected, and
// the copy is switched off at destruction.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "I2cCommunicator.h"
#include "IpTxFixture.h"
#include "NetworkAdapterOutput.h"
#include "OutputInterface.h"
#include "vireo/TsRtTimestamper.h"

namespace {

class OutputSelectionSrtTest : public IpTxFixture {
 protected:
  void SetUp() override {
    IpTxFixture::SetUp();
    SysEnv::SetSimulated(true);  // eth0 and eth1 are loopback
    m_Engine.CreateList("NetworkAdapterOutput", Talon::COid(0), nullptr, nullptr, Talon::CParam(), Talon::CParam());
    m_Outputs[kEth0] = nullptr;
    m_Outputs[kEth1] = nullptr;
    Set("srtoutputNic", ".0", kEth1);
    Set("outputTransmitType", ".0", "1");
    Set("outputState", ".0", "1");
    m_Output.reset(new OutputInterface(m_Engine, m_Schedule, m_Mem, m_Outputs, m_Txn, m_Timestamper,
                                       XP::CSharedPtr<IpTxInterface>(), XP::CSharedPtr<SdiTxInterface>(), m_I2c,
                                       [](unsigned) {}));
    m_Output->Initialize();
  }
  void TearDown() override {
    m_Output.reset();
    SysEnv::SetSimulated(false);
    IpTxFixture::TearDown();
  }
  SrtTxInterface& Srt() { return m_Output->GetSrtTransmit(); }

  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> m_Outputs;
  Vireo::TsRtTimestamper m_Timestamper;
  I2cCommunicator m_I2c{"/dev/null-i2c"};
  std::unique_ptr<OutputInterface> m_Output;
};

TEST_F(OutputSelectionSrtTest, TypeTwoSwitchesTheSrtOutputAndItAppliesItsChangesWhateverTheType) {
  EXPECT_EQ(Srt().GetNic(), "eth1");
  EXPECT_EQ(Srt().GetOutputState(), ENABLE_DISABLED);
  // A setting of the SRT output written with the selection's is applied at its end.
  ASSERT_TRUE(Write({{"srtoutputLatency", "700"}, {"outputState", "2"}}));
  EXPECT_FALSE(Srt().IsDirty());
  EXPECT_EQ(Srt().GetConfig().latency, 700u);
  ASSERT_TRUE(Write({{"outputTransmitType", "2"}, {"outputState", "1"}}));
  EXPECT_EQ(Srt().GetOutputState(), ENABLE_ENABLED);
  ASSERT_TRUE(Write({{"outputTransmitType", "3"}}));
  EXPECT_EQ(Srt().GetOutputState(), ENABLE_DISABLED);
}

TEST_F(OutputSelectionSrtTest, ItsAdaptersLinkAndAddressReapplyTheSrtOutputWhenNotSelected) {
  Set("networkconnectorLinkStatus", kEth1, "1");
  Set("networkadapterIpAddress", kEth1, "10.2.0.9");
  // Delivered by the engine's event threads: wait for the address to arrive.
  for (int i = 0; i < 100 && Srt().GetConfig().localIp.GetIp() != "10.2.0.9"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(Srt().GetConfig().localIp.GetIp(), "10.2.0.9");
  EXPECT_FALSE(Srt().IsDirty());  // re-applied at once
  Set("networkadapterIpAddress", kEth0, "10.1.0.9");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(Srt().GetConfig().localIp.GetIp(), "10.2.0.9");  // not its adapter
}

TEST_F(OutputSelectionSrtTest, TheCopyIsSwitchedOffAtDestruction) {
  ASSERT_TRUE(Write({{"outputTransmitType", "2"}}));
  m_Mem.Clear();
  m_Output.reset();
  const std::vector<std::string> writes = m_Mem.Writes();
  EXPECT_NE(std::find(writes.begin(), writes.end(), "W 560 0"), writes.end());
}

}  // namespace
