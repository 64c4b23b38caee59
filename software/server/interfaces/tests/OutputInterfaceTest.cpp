// The output selection's owner shell: the timestamper feeds the internal transmitter into
// eth1's raw output, the internal transmit port is programmed, and the feed is removed
// before anything is destroyed, also while a receiver's thread is sending.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "I2cCommunicator.h"
#include "OutputInterface.h"
#include "RecordingMemAdapter.h"
#include "TransmitFixture.h"
#include "TxnExecuter.h"
#include "vireo/TsRtTimestamper.h"

namespace {

class OutputInterfaceTest : public TransmitFixture {
 protected:
  void BuildOutput() {
    m_Output.reset(new OutputInterface(m_Engine, m_Schedule, m_Mem, m_Outputs, m_Txn, m_Timestamper,
                                       XP::CSharedPtr<IpTxInterface>(), XP::CSharedPtr<SdiTxInterface>(), m_I2c));
    m_Output->Initialize();
  }
  void TearDown() override {
    m_Output.reset();
    TransmitFixture::TearDown();
  }
  static Vireo::TsPacket Packet() {
    XP::CSlice<unsigned char> bytes(188);
    for (unsigned int b = 0; b < 188; ++b) bytes[b] = 0xFF;
    bytes[0] = 0x47;
    bytes[1] = 0x01;
    bytes[3] = 0x10;
    return Vireo::TsPacket(bytes);
  }
  RecordingMemAdapter m_Mem;
  TxnExecuter m_Txn;
  Vireo::TsRtTimestamper m_Timestamper;
  I2cCommunicator m_I2c{"/dev/null-i2c"};
  std::unique_ptr<OutputInterface> m_Output;
};

TEST_F(OutputInterfaceTest, TheTimestampersPacketsLeaveThroughEth1AndThePortTowardsTheSocIsSet) {
  AddAdapter(kEth0, "eth0", "10.0.0.61");
  AddAdapter(kEth1, "eth1", "192.168.1.5");
  BuildOutput();
  for (int i = 0; i < 21; ++i) m_Timestamper.PutPacket(Packet());
  EXPECT_EQ(m_Recorders[kEth1]->frames.load(), 3u);
  EXPECT_EQ(m_Recorders[kEth0]->frames.load(), 0u);
  EXPECT_EQ(m_Mem.Value(2304), 1u);
  EXPECT_EQ(m_Mem.Value(2309), 0xC0A8255Fu);
  EXPECT_EQ(m_Mem.Value(2313), 0xE30B1621u);
  EXPECT_EQ(m_Mem.Value(2316), 0x5E0B1621u);
  m_Output.reset();
  m_Timestamper.PutPacket(Packet());  // no subscriber left
  EXPECT_EQ(m_Recorders[kEth1]->frames.load(), 3u);
}

TEST_F(OutputInterfaceTest, DestroyedWhileAReceiverThreadSends) {
  AddAdapter(kEth1, "eth1", "192.168.1.5");
  m_Recorders[kEth1]->keepFrames = false;
  for (int round = 0; round < 20; ++round) {
    BuildOutput();
    std::atomic<bool> run{true};
    std::atomic<unsigned long> sent{0};
    std::thread feeder([&] {
      const Vireo::TsPacket packet = Packet();
      while (run.load()) {
        m_Timestamper.PutPacket(packet);
        ++sent;
      }
    });
    while (sent.load() < 1000) std::this_thread::yield();
    m_Output.reset();  // the feed goes first: under ASan any later call would show
    run = false;
    feeder.join();
  }
  EXPECT_GT(m_Recorders[kEth1]->frames.load(), 0u);
}

}  // namespace
