// The lines other parts of the system and the operators look for.
#include "I2cCommunicator.h"
#include "InputFpgaHal.h"
#include "LogCapture.h"
#include "MemAdapter.h"
#include "MoipFpgaHal.h"
#include "RecordingMemAdapter.h"
#include "SimRoot.h"
#include "simboard/I2cBus.h"

// Lines() empties the queue, so each expectation sees only what was logged since the previous
// call. The texts are compared exactly, so rewording a message in the HAL breaks these tests.
TEST(LogLinesTest, InputBlock) {
  RecordingMemAdapter mem;
  InputFpgaHal hal(mem);
  Capture log("kestrel.inputfpgahal");
  hal.SetFailoverTriggerFailoverCondition(static_cast<FailoverTrigger_e>(4));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"DEBUG SetFailoverTriggerFailoverCondition()",
                                                   "ERROR SetFailoverTriggerFailoverCondition: Unhandled value: 4"}));
  // A disabled entry logs nothing. The enabled one below logs its arguments in decimal, 0x81 as
  // 129 and 0x100 as 256, but the register value in hex without a prefix.
  hal.SetPcrLut(0, 1, false, 1, 2);
  EXPECT_TRUE(log.Lines().empty());
  hal.SetPcrLut(3, 0x81, true, 1, 0x100);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "DEBUG SetPcrLut: channelAddress 3, programId 1, sourcePid 256, srcStreamId 129",
                             "DEBUG regDataLValue = 10210001"}));
  hal.GetInputTsBitrate(INPUT_SRT, InputFpgaHal::PORT_1);
  EXPECT_TRUE(log.Lines().empty());
  hal.GetInputTsBitrate(INPUT_HDMI, InputFpgaHal::PORT_1);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR invalid input"});
  hal.GetInputPidBitrate(INPUT_SDI, InputFpgaHal::PORT_1, 0x100);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"ERROR invalid input"});
}

TEST(LogLinesTest, MediaOverIpBlock) {
  RecordingMemAdapter mem;
  MoipFpgaHal hal(mem);
  Capture log("vmx7400.moipfpgahal");
  // Connector 2 has no receive bank, yet it logs no error; only the value 3 brings "invalid nic".
  hal.SetRxState(IPCONNECTOR_INTERNAL, true);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"DEBUG SetRxState() nic 2, enable 1"});
  hal.SetRxState(IPCONNECTOR_INVALID, true);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"DEBUG SetRxState() nic 3, enable 1", "ERROR invalid nic"}));
  hal.SetTxPacketLength(IPCONNECTOR_ETH0, 200);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"DEBUG SetTxPacketLength() nic 0, value 200", "ERROR invalid length value 200"}));
  // The FEC calls spell their errors with a capital and a full stop, unlike "invalid nic" above,
  // so a search must match the case.
  hal.SetTxFecReset(IPCONNECTOR_ETH1, static_cast<Enable_e>(3));
  EXPECT_EQ(log.Lines().back(), "ERROR Invalid mode.");
  hal.SetTxFecState(IPCONNECTOR_INVALID, IPFEC_1);
  EXPECT_EQ(log.Lines().back(), "ERROR Invalid nic.");
  hal.SetNicMac(IPCONNECTOR_ETH0, XP::CMacAddress("00:1a:2b:3c:4d:5e"));
  std::vector<std::string> mac = log.Lines();
  ASSERT_EQ(mac.size(), 1u);
  // Only the text up to the first octet is compared, which leaves the format of the rest of the
  // address open.
  EXPECT_EQ(mac[0].rfind("DEBUG SetNicMac() nic 0, value 00", 0), 0u) << mac[0];
}

class LogLinesSimTest : public SimRoot {};

TEST_F(LogLinesSimTest, MemoryWindowRefusalAndQuietRetries) {
  MemAdapter mem(MemAdapter::ANONYMOUS_ADDRESS, 16);
  Capture memLog("kestrel.memadapter");
  // Offset 16 is the first one past a 16-byte window, so this checks the boundary itself.
  mem.Read(16);
  EXPECT_EQ(memLog.Lines(), std::vector<std::string>{"ERROR Read: offset 0x10 outside the window of 16 bytes"});

  I2cCommunicator bus("/dev/i2c-0");
  Capture i2cLog("kestrel52.i2ccommunicator");
  // Two failures stay within the ten retries, so the write succeeds on its third attempt.
  SimBoard::I2cBus::Get(0).FailNext(0x51, 2);
  EXPECT_EQ(bus.I2cWriteRegister(0x51, 0x0C, 0), 0);
  EXPECT_TRUE(i2cLog.Lines().empty());  // a write that succeeds on a retry logs nothing
  // Eleven failures use up the first attempt and all ten retries. The whole series leaves a single
  // line, not one for each attempt.
  SimBoard::I2cBus::Get(0).FailNext(0x51, 11);
  EXPECT_EQ(bus.I2cWriteRegister(0x51, 0x0C, 0), -1);
  std::vector<std::string> lines = i2cLog.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // The descriptor number varies between runs, so the text before and after it is checked
  // separately. The result -1 appears as 0xffffffff.
  EXPECT_EQ(lines[0].rfind("DEBUG i2c_write: fd[", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("write register 0xc error, ret = 0xffffffff."), std::string::npos) << lines[0];
}
