// The Si5338's kept frequency and the FPGA's measurement of it (register 0x44).
#include "TempRoot.h"
#include "simboard/I2cBus.h"
#include "simboard/SdiClock.h"

#include <linux/i2c.h>

using SimBoard::I2cBus;
using SimBoard::SdiClockRegister;

namespace {

// Goes through the bus like a driver's byte write and returns the transfer's result, 0 on success.
int Write(uint8_t reg, uint8_t value) {
  i2c_smbus_data d;
  d.byte = value;
  return I2cBus::Get(0).Smbus(0x70, I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &d);
}

// Sends the word most significant byte first to registers 0x85 to 0x88. 101010 is 0x00018A92, so
// the bytes are 00, 01, 8A and 92.
void StepWord(uint32_t word) {
  for (int i = 0; i < 4; ++i) Write(static_cast<uint8_t>(0x85 + i), static_cast<uint8_t>(word >> (24 - 8 * i)));
}

}  // namespace

class SdiClockTest : public TempRoot {};

TEST_F(SdiClockTest, StepsByTheWordAndReturnsToNominal) {
  EXPECT_EQ(SdiClockRegister::Read(), 148500000u);
  StepWord(101010);  // 150,000 Hz
  EXPECT_EQ(SdiClockRegister::Read(), 148500000u) << "the word alone moves nothing";
  // Each write of 0x60 steps down and each 0x40 steps up, even when the value repeats; 0x00 moves
  // nothing and 0x10 returns to nominal. The fraction is kept but not shown: one step down is
  // 148,350,000.15 Hz and reads 148350000.
  struct Step {
    uint8_t control;
    uint32_t hz;
  } steps[] = {
      {0x60, 148350000u}, {0x60, 148200000u}, {0x00, 148200000u}, {0x40, 148350000u}, {0x10, 148500000u},
      {0x40, 148649999u},  // 101010 x 1.485 Hz is 149,999.85 Hz
  };
  for (const Step& s : steps) {
    ASSERT_EQ(Write(0x34, s.control), 0);
    EXPECT_EQ(SdiClockRegister::Read(), s.hz) << "after 0x" << std::hex << int(s.control);
  }
  // A step of 1 is 1.485 Hz: the register shows whole hertz.
  Write(0x34, 0x10);
  StepWord(1);
  Write(0x34, 0x40);
  Write(0x34, 0x40);
  // Two steps add 2.97 Hz, and the fraction is cut off rather than rounded.
  EXPECT_EQ(SdiClockRegister::Read(), 148500002u);
}

TEST_F(SdiClockTest, FrequencyIsSharedThroughTheStateFile) {
  StepWord(1000);
  Write(0x34, 0x60);
  // A second model built on the same state file must see the step made over the bus: 1000 x 1485
  // mHz below nominal.
  SimBoard::Si5338Model again(SimBoard::StateDir() + "/i2c-0-70");
  EXPECT_EQ(again.FrequencyMilliHz(), 148500000000ull - 1485000ull);
}

class SdiClockWithoutSi5338 : public TempRoot {
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.clock = "sit95141";
    return o;
  }
};

TEST_F(SdiClockWithoutSi5338, MeasuresNothing) { EXPECT_EQ(SdiClockRegister::Read(), 0u); }
