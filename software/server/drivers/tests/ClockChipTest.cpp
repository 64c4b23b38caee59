// SDI reference clock: which generator is found, and the register writes of each request
// on the simulated Si5338 and SiT95141.
#include "ClockChipAdapter.h"
#include "DriversSim.h"
#include "FpgaMemAdapter.h"
#include "I2cCommunicator.h"

#include <sys/stat.h>

namespace {
// Checks which reference clock generator the adapter picks and which register writes each request
// causes. The main test runs once per board layout, given by a string, and takes the expected chip
// number from it: 1 for the Si5338, 2 for the SiT95141, 0 for none. Each request is run against an
// emptied bus journal, and the recorded writes are compared in order. A separate fixture covers an
// address that a kernel driver already holds.
typedef std::vector<std::pair<int, int>> Writes_t;

// Written out again here instead of shared with the driver, so an accidental change to the
// driver's table makes the comparison fail.
const Writes_t kSit148_5 = {{0xFF, 0x0C}, {0x1A, 0x37}, {0x1B, 0xE6}, {0x1C, 0x6F}, {0x1D, 0xBC}, {0x1E, 0x03},
                            {0x1F, 0x40}, {0x20, 0x61}, {0x21, 0x3D}, {0x22, 0x0A}, {0x23, 0x57}, {0x24, 0xD2},
                            {0x25, 0xFF}, {0x0F, 0x00}, {0x0F, 0x04}, {0x0F, 0x00}};
const Writes_t kSit148_35 = {{0xFF, 0x0C}, {0x1A, 0x91}, {0x1B, 0x68}, {0x1C, 0x64}, {0x1D, 0xBB}, {0x1E, 0x03},
                             {0x1F, 0x40}, {0x20, 0x5A}, {0x21, 0x76}, {0x22, 0xBE}, {0x23, 0x5F}, {0x24, 0xD8},
                             {0x25, 0xFE}, {0x0F, 0x00}, {0x0F, 0x04}, {0x0F, 0x00}};
}  // namespace

class ClockChipTest : public DriversSim, public ::testing::WithParamInterface<const char*> {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.clock = GetParam();
    return o;
  }
  // What one request writes to address, after Initialize.
  Writes_t WritesOf(ClockChipAdapter& adapter, void (ClockChipAdapter::*request)(), uint16_t address) {
    // Emptying the journal leaves out the writes of earlier requests and of Initialize.
    SimBoard::I2cBus::Get(0).ClearJournal();
    (adapter.*request)();
    return Writes(0, address);
  }
};

TEST_P(ClockChipTest, DetectsTheGeneratorAndWritesItsFrequencies) {
  I2cCommunicator i2c("/dev/i2c-0");
  FpgaMemAdapter fpga;
  ClockChipAdapter adapter(i2c, fpga);
  const std::string clock = GetParam();
  // The conditional binds more loosely than the or, so both si5338 and both give 1.
  const int expected = clock == "si5338" || clock == "both" ? 1 : clock == "sit95141" ? 2 : 0;
  EXPECT_EQ(adapter.GetCurrentClockChip(), expected);
  adapter.Initialize();
  EXPECT_EQ(adapter.HasDriver(), expected != 0);

  if (expected == 1) {
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::SetSdiFrequncy_148_5MHz, 0x70), Writes_t({{0x34, 0x10}}));
    // Back to nominal, the step, enable, then one step down. The step 101010 is 0x00018A92, hence
    // 00, 01, 8A and 92 in 0x85 to 0x88.
    Writes_t down = {{0x34, 0x10}, {0x82, 0x00}, {0x83, 0x00}, {0x84, 0x00}, {0x85, 0x00}, {0x86, 0x01},
                     {0x87, 0x8A}, {0x88, 0x92}, {0x34, 0x00}, {0x34, 0x60}};
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::SetSdiFrequncy_148_35MHz, 0x70), down);
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::SdiFrequncyIncrement, 0x70), Writes_t({{0x34, 0x40}}));
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::SdiFrequncyDecrement, 0x70), Writes_t({{0x34, 0x60}}));
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::ResetSdiFrequncy, 0x70), Writes_t({{0x34, 0x10}}));
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::EnableSdiFrequncyAdjust, 0x70), Writes_t({{0x34, 0x00}}));
    // The last request above was the enable, so its 0x00 is what the register still holds.
    EXPECT_EQ(SimBoard::I2cBus::Get(0).Registers(0x70)->Peek(0x34), 0x00);
    // With both fitted, the SiT95141 is left alone.
    if (clock == "both") {
      // Reads count here as well as writes; the journal was last emptied for the enable request
      // above.
      EXPECT_EQ(Accesses(0, 0x69), 0u);
    }
  } else if (expected == 2) {
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::SetSdiFrequncy_148_5MHz, 0x69), kSit148_5);
    EXPECT_EQ(WritesOf(adapter, &ClockChipAdapter::SetSdiFrequncy_148_35MHz, 0x69), kSit148_35);
    // Emptied once for all five requests, so a single access by one of them would show up.
    SimBoard::I2cBus::Get(0).ClearJournal();
    adapter.SdiFrequncyIncrement();
    adapter.SdiFrequncyDecrement();
    adapter.SetSdiFrequncyStep(101010);
    adapter.ResetSdiFrequncy();
    adapter.EnableSdiFrequncyAdjust();
    EXPECT_TRUE(SimBoard::I2cBus::Get(0).Journal().empty());  // no stepping on this chip
  } else {
    // Without a generator the adapter has no driver, and requests must pass without touching the
    // bus.
    SimBoard::I2cBus::Get(0).ClearJournal();
    adapter.SetSdiFrequncy_148_35MHz();
    adapter.SetSdiFrequncy_148_5MHz();
    adapter.SetSdiFrequncyStep(5);
    EXPECT_TRUE(SimBoard::I2cBus::Get(0).Journal().empty());
  }
  // The FPGA measures the Si5338's output, back at nominal after the reset; the board
  // models no SiT95141 output.
  EXPECT_EQ(adapter.GetSdiFrequncy(), expected == 1 ? 148500000u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Generators, ClockChipTest, ::testing::Values("si5338", "sit95141", "both", "none"));

class ClockChipBoundTest : public DriversSim {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    // Both chips are fitted, so a second one remains to be found when the first is ruled out.
    o.clock = "both";
    return o;
  }
};

// An address a kernel driver holds is not a generator of ours (i2cdetect shows "UU").
TEST_F(ClockChipBoundTest, AnAddressHeldByAKernelDriverCountsAsAbsent) {
  // A sysfs directory named 0-0070 stands for address 0x70 on bus 0; the next line makes sure that
  // the simulated bus takes it as bound.
  ASSERT_EQ(::mkdir(SysEnv::Path("/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0070").c_str(), 0755), 0);
  ASSERT_TRUE(SimBoard::I2cBus::Get(0).IsBound(0x70));
  I2cCommunicator i2c("/dev/i2c-0");
  FpgaMemAdapter fpga;
  ClockChipAdapter adapter(i2c, fpga);
  // The same layout without the bound address gives 1, so 2 shows that detection moved on to the
  // SiT95141.
  EXPECT_EQ(adapter.GetCurrentClockChip(), 2);
}
