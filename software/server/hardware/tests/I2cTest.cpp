#include "CIicCommunicator.h"
#include "I2cCommunicator.h"
#include "SimRoot.h"
#include "simboard/BoardConfig.h"
#include "simboard/I2cBus.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

class I2cTest : public SimRoot {
 protected:
  void SetUp() override {
    SimRoot::SetUp();
    ::unlink(SysEnv::Path(SimBoard::BoardConfig::kSystemPath).c_str());  // every chip fitted
  }
};

TEST_F(I2cTest, RegisterReadAndWriteOnTheClockChips) {
  I2cCommunicator bus("/dev/i2c-0");
  ASSERT_GE(bus.GetFd(), 0);
  EXPECT_EQ(bus.I2cWriteRegister(0x51, 0x0C, 0x05), 0);
  unsigned char v = 0;
  EXPECT_EQ(bus.I2cReadRegister(0x51, 0x0C, &v), 0);
  EXPECT_EQ(v, 0x05);
  // The forcing address claim reaches a chip even while its kernel driver holds it.
  EXPECT_TRUE(SimBoard::I2cBus::Get(0).IsBound(0x51));
  EXPECT_EQ(bus.I2cReadRegister(0x22, 0x00, &v), -1);  // nobody there
  EXPECT_EQ(v, 0x05);
}

TEST_F(I2cTest, WriteRetriesTenTimesMore) {
  I2cCommunicator bus("/dev/i2c-0");
  SimBoard::I2cBus& model = SimBoard::I2cBus::Get(0);
  model.FailNext(0x70, 2);  // fails twice, then acknowledges
  EXPECT_EQ(bus.I2cWriteRegister(0x70, 0x34, 0x40), 0);
  EXPECT_EQ(model.Registers(0x70)->Peek(0x34), 0x40);
  model.FailNext(0x70, 10);
  EXPECT_EQ(bus.I2cWriteRegister(0x70, 0x34, 0x60), 0);  // the eleventh attempt
  model.FailNext(0x70, 11);
  EXPECT_EQ(bus.I2cWriteRegister(0x70, 0x34, 0x10), -1);
  EXPECT_EQ(model.Registers(0x70)->Peek(0x34), 0x60);
  model.FailNext(0x70, 1);  // reads are not retried
  unsigned char v;
  EXPECT_EQ(bus.I2cReadRegister(0x70, 0x34, &v), -1);
}

TEST_F(I2cTest, ClosedBusFailsInTheAddressStep) {
  I2cCommunicator missing("/dev/i2c-5");
  EXPECT_EQ(missing.GetFd(), -1);
  unsigned char v = 0;
  EXPECT_EQ(missing.I2cReadRegister(0x51, 0, &v), -1);
  EXPECT_EQ(missing.I2cWriteRegister(0x51, 0, 1), -1);
  EXPECT_EQ(missing.I2cDeviceClose(), -1);
}

TEST_F(I2cTest, CombinedTransfersRunFromTheRegisterByte) {
  I2cCommunicator bus("/dev/i2c-0");
  SimBoard::I2cBus::Get(0).ClearJournal();
  unsigned char time[7] = {0x45, 0x30, 0x23, 0x00, 0x15, 0x06, 0x26};
  EXPECT_EQ(bus.I2cReg8bitWrite(bus.GetFd(), 0x68, 0x0C, time, 7), 0);
  unsigned char back[7] = {};
  EXPECT_EQ(bus.I2cReg8bitRead(bus.GetFd(), 0x68, 0x0C, back, 7), 0);
  EXPECT_EQ(0, std::memcmp(time, back, 7));
  auto journal = SimBoard::I2cBus::Get(0).Journal();
  ASSERT_GE(journal.size(), 3u);
  EXPECT_EQ(journal[0].bytes.size(), 8u);  // register byte and data in one message
  EXPECT_EQ(journal[0].bytes[0], 0x0C);
  EXPECT_EQ(bus.I2cReg8bitRead(bus.GetFd(), 0x23, 0x00, back, 1), -1);
}

TEST_F(I2cTest, AdapterInstancesAreCountedAndOnlyZeroAndOne) {
  CIicCommunicator* a = CIicCommunicator::Instance(0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(CIicCommunicator::Instance(0), a);
  EXPECT_EQ(CIicCommunicator::ReleaseInstance(0), 0);
  EXPECT_EQ(a->IicSmbusWriteByteData(0x70, 0x85, 0x11), 0);  // still alive after one release
  EXPECT_EQ(CIicCommunicator::ReleaseInstance(0), 0);
  EXPECT_EQ(CIicCommunicator::ReleaseInstance(0), 0);  // one too many: ignored
  EXPECT_EQ(CIicCommunicator::Instance(2), nullptr);
  EXPECT_EQ(CIicCommunicator::ReleaseInstance(2), 0);
  CIicCommunicator* b = CIicCommunicator::Instance(1);
  ASSERT_NE(b, nullptr);
  CIicCommunicator::ReleaseInstance(1);
}

// 255 holders fill the 8-bit use count: a 256th is refused rather than wrap it to 0, so the
// object lives until the 255th release (a wrapped count would free it at the next one and
// the holders' next transfer would touch freed memory).
TEST_F(I2cTest, AdapterUseCountStopsAtItsLimit) {
  CIicCommunicator* a = CIicCommunicator::Instance(0);
  ASSERT_NE(a, nullptr);
  for (int i = 1; i < 255; ++i) ASSERT_EQ(CIicCommunicator::Instance(0), a) << i;
  EXPECT_EQ(CIicCommunicator::Instance(0), nullptr);
  CIicCommunicator::ReleaseInstance(0);
  EXPECT_EQ(a->IicSmbusWriteByteData(0x70, 0x85, 0x11), 0);
  CIicCommunicator* again = CIicCommunicator::Instance(0);  // room for one more
  EXPECT_EQ(again, a);
  for (int i = 0; i < 255; ++i) CIicCommunicator::ReleaseInstance(0);
}

TEST_F(I2cTest, SmbusFormsTryTwice) {
  CIicCommunicator* iic = CIicCommunicator::Instance(1);
  ASSERT_NE(iic, nullptr);
  SimBoard::I2cBus& model = SimBoard::I2cBus::Get(1);
  // The PCA9500's EEPROM takes writes while its port's pin 7 is low, and answers again
  // once a write has been programmed.
  const auto programmed = [] { ::usleep(20000); };
  EXPECT_EQ(iic->IicSmbusWriteByte(0x20, 0x7F), 0);
  EXPECT_EQ(iic->IicSmbusWriteByteData(0x50, 0x10, 0x5A), 0);
  programmed();
  model.FailNext(0x50, 1);
  EXPECT_EQ(iic->IicSmbusReadByteData(0x50, 0x10), 0x5A);
  model.FailNext(0x50, 2);
  EXPECT_LT(iic->IicSmbusReadByteData(0x50, 0x10), 0);
  EXPECT_EQ(iic->IicSmbusWriteWordData(0x50, 0x20, 0xBEEF), 0);
  programmed();
  EXPECT_EQ(iic->IicSmbusReadWordData(0x50, 0x20), 0xBEEF);
  unsigned char data[3] = {1, 2, 3}, back[32] = {};
  EXPECT_EQ(iic->IicSmbusWriteIicBlockData(0x50, 0x40, 3, data), 0);
  programmed();
  EXPECT_EQ(iic->IicSmbusReadIicBlockData(0x50, 0x40, 3, back), 3);
  EXPECT_EQ(back[2], 3);
  EXPECT_EQ(iic->IicSmbusWriteByte(0x20, 0x0F), 0);
  EXPECT_EQ(iic->IicSmbusReadByte(0x20), 0x0F);
  EXPECT_EQ(iic->IicSmbusProcessCall(0x50, 0, 0), -1);
  EXPECT_EQ(iic->IicSmbusReadByte(0x33), -ENXIO);  // both attempts unanswered
  unsigned char raw[2] = {0x40, 0};
  EXPECT_EQ(iic->IicMasterSend(0x50, raw, 1), 1);
  EXPECT_EQ(iic->IicMasterRecv(0x50, raw, 2), 2);
  EXPECT_EQ(raw[0], 1);
  EXPECT_EQ(raw[1], 2);
  EXPECT_EQ(iic->IicMasterRecv(0x33, raw, 1), -1);
  EXPECT_EQ(iic->RestartIICConnection(1), 0);
  EXPECT_EQ(iic->IicSmbusReadByte(0x20), 0x0F);
  CIicCommunicator::ReleaseInstance(1);
}

TEST_F(I2cTest, NonForcingClaimRespectsTheKernelDriver) {
  CIicCommunicator* iic = CIicCommunicator::Instance(0);
  ASSERT_NE(iic, nullptr);
  // The board EEPROM and the BM8563 are held by their kernel drivers on this layout.
  EXPECT_EQ(iic->IicSmbusReadByteData(0x56, 0), -1);
  EXPECT_EQ(iic->IicSmbusReadByteData(0x57, 0), -1);  // its upper half
  EXPECT_EQ(iic->IicSmbusReadByte(0x51), -1);
  EXPECT_GE(iic->IicSmbusReadByte(0x70), 0);
  EXPECT_LT(iic->IicSmbusReadByte(0x69 + 1), 0);
  CIicCommunicator::ReleaseInstance(0);
}
