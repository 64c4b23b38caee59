#include "CPca9500EeXIic.h"
#include "SimRoot.h"
#include "simboard/I2cBus.h"
#include "simboard/I2cChips.h"

#include <cerrno>
#include <cstring>
#include <numeric>

class Pca9500Test : public SimRoot {
 protected:
  void SetUp() override {
    SimRoot::SetUp();
    ee.reset(new CPca9500EeXIic(0x50, CPca9500EeXIic::IIC_ADAPTER_1));
    // The chip is busy while it programs a write: the driver's pauses move the chip's clock.
    SimBoard::Pca9500Eeprom::SetClock([this] { return now; });
    ee->SetSleep([this](unsigned int ms) {
      paused += ms;
      now += ms;
    });
    ASSERT_TRUE(ee->SetState(CPca9500Ee::EE_STATE_LOW));  // writes enabled
    model().ClearJournal();
  }
  void TearDown() override {
    ee.reset();
    SimBoard::Pca9500Eeprom::SetClock(nullptr);
    SimRoot::TearDown();
  }
  SimBoard::I2cBus& model() { return SimBoard::I2cBus::Get(1); }
  // The EEPROM's writes, as (offset, data bytes) per message.
  std::vector<std::vector<uint8_t>> EepromWrites() {
    std::vector<std::vector<uint8_t>> w;
    for (const auto& e : model().Journal())
      if (e.address == 0x50 && !e.read && e.bytes.size() > 1) w.push_back(e.bytes);
    return w;
  }
  std::unique_ptr<CPca9500EeXIic> ee;
  unsigned int paused = 0;
  uint64_t now = 1000;
};

TEST_F(Pca9500Test, ErasedEepromHasNoRecord) {
  unsigned char* record = new unsigned char[4];
  EXPECT_EQ(ee->ReadMemory(&record), 65535u);
  EXPECT_EQ(record, nullptr);  // the old buffer was released, none allocated
  EXPECT_EQ(ee->GetCapacity(), 255u);
}

TEST_F(Pca9500Test, RecordRoundTripWrittenTwice) {
  std::vector<unsigned char> data(253);
  std::iota(data.begin(), data.end(), 1);
  EXPECT_TRUE(ee->WriteMemory(253, data.data()));
  auto writes = EepromWrites();
  // 64 erase pages, then the 255-byte record twice in 64 pages each.
  ASSERT_EQ(writes.size(), 64u + 2 * 64u);
  EXPECT_EQ(writes[64], (std::vector<uint8_t>{0x00, 0x00, 0xFD, 1, 2}));
  EXPECT_EQ(writes[127], (std::vector<uint8_t>{252, 251, 252, 253}));  // last page: three bytes
  EXPECT_EQ(paused, 64u * 16 + 2 * (63 * 16 + 12));
  unsigned char* record = nullptr;
  EXPECT_EQ(ee->ReadMemory(&record), 253u);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(0, std::memcmp(record, data.data(), 253));
  EXPECT_EQ(record[253], 0);
  delete[] record;
}

// The chip's write control and programming time are the driver's to respect: with pin 7
// high nothing is written, and without the pauses the next page meets a chip still
// programming the last one.
TEST_F(Pca9500Test, WriteControlAndPausesMatter) {
  unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  unsigned char back[8] = {};
  ASSERT_TRUE(ee->SetState(CPca9500Ee::EE_STATE_HIGH));
  EXPECT_FALSE(ee->WriteByte(0, 0x42));
  EXPECT_EQ(ee->ReadByte(0), 0xFF);
  ASSERT_TRUE(ee->SetState(CPca9500Ee::EE_STATE_LOW));
  ee->SetSleep([](unsigned int) {});
  EXPECT_EQ(ee->WriteBlockBytes(0, data, 8), -2);  // a refused page
  now += 50;
  ASSERT_EQ(ee->ReadBlockBytes(0, back, 8), 0);
  EXPECT_EQ(0, std::memcmp(back, data, 4));
  EXPECT_EQ(back[4], 0xFF);  // the second page was not acknowledged
}

TEST_F(Pca9500Test, OversizeRecordWritesNothing) {
  std::vector<unsigned char> data(254, 0x11);
  EXPECT_FALSE(ee->WriteMemory(254, data.data()));
  EXPECT_TRUE(model().Journal().empty());
}

TEST_F(Pca9500Test, BlockWritesSplitAtPages) {
  unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ee->WriteBlockBytes(250, data, 7), -1);
  EXPECT_TRUE(model().Journal().empty());
  EXPECT_EQ(ee->WriteBlockBytes(0, data, 6), 6);
  EXPECT_EQ(EepromWrites(), (std::vector<std::vector<uint8_t>>{{0, 1, 2, 3, 4}, {4, 5, 6}}));
  model().ClearJournal();
  // An unaligned start keeps every write inside one page.
  EXPECT_EQ(ee->WriteBlockBytes(6, data, 5), 5);
  EXPECT_EQ(EepromWrites(), (std::vector<std::vector<uint8_t>>{{6, 1, 2}, {8, 3, 4, 5}}));
  unsigned char back[5] = {};
  EXPECT_EQ(ee->ReadBlockBytes(6, back, 5), 0);
  EXPECT_EQ(0, std::memcmp(back, data, 5));
  EXPECT_EQ(ee->ReadBlockBytes(250, back, 7), -3);
  EXPECT_EQ(ee->ReadByte(7), 2);
  EXPECT_TRUE(ee->WriteByte(7, 0x42));
  EXPECT_EQ(ee->ReadByte(7), 0x42);
  EXPECT_FALSE(ee->PageWrite(0, data, 5));
}

TEST_F(Pca9500Test, FailedPageWritesAreReported) {
  unsigned char data[8] = {};
  model().FailNext(0x50, 1);
  EXPECT_EQ(ee->WriteBlockBytes(0, data, 8), -2);
  model().FailNext(0x50, 1);
  EXPECT_FALSE(ee->EraseMemory());
  model().FailNext(0x50, 1);  // the erase fails once; the record writes succeed
  EXPECT_FALSE(ee->WriteMemory(3, data));
  EXPECT_TRUE(ee->EraseMemory());
  model().FailNext(0x50, 66);  // the erase and the first record write's first pages
  EXPECT_FALSE(ee->WriteMemory(3, data));
  model().FailNext(0x50, 4);
  EXPECT_EQ(ee->ReadByte(0), -ENXIO);
  unsigned char back[2];
  EXPECT_EQ(ee->ReadBlockBytes(0, back, 2), -3);  // pointer not set (two tries)
}

TEST_F(Pca9500Test, PortBitsAndWriteControl) {
  CPca9500Io port(0x20, 1);
  SimBoard::QuasiPort* model20 = model().Port(0x20);
  ASSERT_NE(model20, nullptr);
  struct Case { unsigned char before; int pin; int state; unsigned char after; } cases[] = {
      {0x81, 3, 1, 0x89}, {0x81, 0, 0, 0x80}, {0x00, 7, 1, 0x80}, {0xFF, 7, 0, 0x7F}};
  for (const Case& c : cases) {
    ASSERT_EQ(model20->Write(&c.before, 1), true);
    EXPECT_TRUE(port.SetGPIO(static_cast<CIoExpander::Gpio_e>(c.pin), static_cast<CIoExpander::GpioState_e>(c.state)));
    EXPECT_EQ(model20->Latch(), c.after);
  }
  EXPECT_FALSE(port.SetAll(0));
  EXPECT_EQ(port.GetBusAddress(), 0x20);
  EXPECT_TRUE(ee->SetState(CPca9500Ee::EE_STATE_LOW));
  EXPECT_EQ(ee->GetState(), CPca9500Ee::EE_STATE_LOW);
  EXPECT_TRUE(ee->SetState(CPca9500Ee::EE_STATE_HIGH));
  EXPECT_EQ(ee->GetState(), CPca9500Ee::EE_STATE_HIGH);
  model20->SetInputs(0x7F);  // something outside holds pin 7 low
  EXPECT_EQ(ee->GetState(), CPca9500Ee::EE_STATE_LOW);
  EXPECT_FALSE(ee->SetState(CPca9500Ee::EE_STATE_UNDETERMINED));
  model().FailNext(0x20, 2);
  CIoExpander::GpioState_e s = CIoExpander::GPIO_HIGH;
  EXPECT_FALSE(port.GetGPIO(CIoExpander::GPIO_1, s));
  EXPECT_EQ(s, CIoExpander::GPIO_HIGH);
  model().FailNext(0x20, 2);
  EXPECT_EQ(ee->GetState(), CPca9500Ee::EE_STATE_UNDETERMINED);
}

TEST_F(Pca9500Test, AdapterOtherThanZeroAndOneFailsEveryTransfer) {
  CPca9500EeXIic bad(0x50, static_cast<CPca9500EeXIic::IicAdapter_e>(3));
  bad.SetSleep([](unsigned int) {});
  unsigned char data[2] = {1, 2};
  unsigned char* record = nullptr;
  EXPECT_EQ(bad.ReadByte(0), -1);
  EXPECT_FALSE(bad.WriteByte(0, 1));
  EXPECT_EQ(bad.WriteBlockBytes(0, data, 2), -2);
  EXPECT_FALSE(bad.EraseMemory());
  EXPECT_FALSE(bad.WriteMemory(2, data));
  EXPECT_EQ(bad.ReadMemory(&record), 0u);
  EXPECT_EQ(bad.GetState(), CPca9500Ee::EE_STATE_UNDETERMINED);
  EXPECT_FALSE(bad.SetState(CPca9500Ee::EE_STATE_HIGH));
}
