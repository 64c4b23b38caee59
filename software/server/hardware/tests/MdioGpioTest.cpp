/*
 * Tests PHY register access and GPIO control against a simulated board, with SimRoot as the
 * fixture base. The MDIO tests steer the controller model directly to make it busy, slow or stuck,
 * and check both the return code and the caller's variable. The GPIO tests go through the sysfs
 * files under the simulated root: the class under test writes them, the model reacts, and the test
 * reads them back. Failures are told apart by their numeric codes, so the exact numbers matter.
 */
#include "GpioControl.h"
#include "MdioCommunicator.h"
#include "SimRoot.h"
#include "simboard/Gpio.h"
#include "simboard/MdioController.h"

#include <fstream>

class MdioCommunicatorTest : public SimRoot {};

TEST_F(MdioCommunicatorTest, ReadsAndWritesPhyRegisters) {
  MdioCommunicator mdio;
  unsigned short v = 0;
  EXPECT_EQ(mdio.XEmacPs_PhyRead(ETH0, 0, 2, &v), 0);
  EXPECT_EQ(v, 0x0141);
  EXPECT_EQ(mdio.XEmacPs_PhyWrite(ETH1, 0, 22, 18), 0);  // page 18 on eth1's PHY only
  EXPECT_EQ(mdio.XEmacPs_PhyRead(ETH1, 0, 22, &v), 0);
  EXPECT_EQ(v, 18);
  EXPECT_EQ(mdio.XEmacPs_PhyRead(ETH0, 0, 22, &v), 0);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(mdio.XEmacPs_PhyRead(ETH0, 9, 2, &v), 0);  // nobody at 9: the bus floats high
  EXPECT_EQ(v, 0xFFFF);
  MdioCommunicator copy = mdio;  // shares the windows
  EXPECT_EQ(copy.XEmacPs_PhyRead(ETH0, 0, 3, &v), 0);
  EXPECT_EQ(v, 0x0DD1);
}

TEST_F(MdioCommunicatorTest, BusyInterfaceGives1004) {
  MdioCommunicator mdio;
  SimBoard::MdioController& eth0 = SimBoard::MdioController::Get(0);
  uint32_t before = eth0.Read(SimBoard::MdioController::kPhyMaintenance);
  eth0.SetStuckBusy(true);
  // A marker value: a read that fails with 1004 must leave the caller's variable as it was.
  unsigned short v = 0x1234;
  EXPECT_EQ(mdio.XEmacPs_PhyRead(ETH0, 0, 2, &v), 1004);
  EXPECT_EQ(mdio.XEmacPs_PhyWrite(ETH0, 0, 22, 5), 1004);
  EXPECT_EQ(v, 0x1234);
  EXPECT_EQ(eth0.Read(SimBoard::MdioController::kPhyMaintenance), before);  // no frame started
  eth0.SetStuckBusy(false);
  // A frame that takes a few status reads is waited for.
  eth0.SetBusyReads(3);
  EXPECT_EQ(mdio.XEmacPs_PhyRead(ETH0, 0, 2, &v), 0);
  EXPECT_EQ(v, 0x0141);
  // A controller that never finishes its frame: the wait gives up with 1004.
  eth0.SetBusyReads(0xFFFFFFFF);
  v = 0x1234;
  EXPECT_EQ(mdio.XEmacPs_PhyRead(ETH0, 0, 2, &v), 1004);
  EXPECT_EQ(v, 0x1234);
  eth0.SetBusyReads(0);
}

class GpioControlTest : public SimRoot {
 protected:
  // A file that cannot be opened also reads as an empty string. Contents come back whole,
  // including the newline that ends a sysfs value.
  std::string Content(const std::string& rest) {
    std::ifstream in(SysEnv::Path("/sys/class/gpio/") + rest, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  GpioControl gpio;
};

TEST_F(GpioControlTest, LinuxNumbers) {
  // Type 0 counts from 906 and accepts pins up to 128 (906 + 128 = 1034); type 1 counts from 960,
  // and the unknown type 7 is treated the same way. A pin out of range gives 0.
  struct Case { unsigned int pin; int type; unsigned int number; } cases[] = {
      {0, 0, 906}, {21, 0, 927}, {128, 0, 1034}, {129, 0, 0}, {0, 1, 960}, {5, 7, 965}, {200, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(gpio.GetLinuxGPIONum(c.pin, static_cast<GpioControl::GpioPinType_e>(c.type)), c.number);
  bool v;
  // The number 0 means no such pin, and all four calls turn it into the return code 1.
  EXPECT_EQ(gpio.SetGpio(129, true, GpioControl::GPIO_PIN_TYPE_0), 1);
  EXPECT_EQ(gpio.GetGpio(129, &v, GpioControl::GPIO_PIN_TYPE_0), 1);
  EXPECT_EQ(gpio.CreateGPIOController(129, GpioControl::GPIO_PIN_TYPE_0), 1);
  EXPECT_EQ(gpio.SetGPIODirection(129, GpioControl::GPIO_DIRECTION_IN, GpioControl::GPIO_PIN_TYPE_0), 1);
}

TEST_F(GpioControlTest, SetExportsThenDrives) {
  // Pin 21 of type 0 is Linux number 927. One call exports it, makes it an output and sets the
  // level, so no separate setup is needed.
  EXPECT_EQ(gpio.SetGpio(21, true, GpioControl::GPIO_PIN_TYPE_0), 0);
  EXPECT_EQ(Content("gpio927/direction"), "out\n");
  EXPECT_EQ(Content("gpio927/value"), "1\n");
  EXPECT_EQ(Content("export"), "");  // the model took the number; nothing is left in the file
  EXPECT_EQ(gpio.SetGpio(21, false, GpioControl::GPIO_PIN_TYPE_0), 0);  // already exported
  EXPECT_EQ(Content("gpio927/value"), "0\n");
}

TEST_F(GpioControlTest, GetReadsAnInput) {
  // Pin 3 of type 1 is Linux number 963, the number the model and the file paths below use.
  EXPECT_EQ(gpio.CreateGPIOController(3, GpioControl::GPIO_PIN_TYPE_1), 0);
  ASSERT_TRUE(SimBoard::Gpio::SetInput(963, true));
  bool v = false;
  EXPECT_EQ(gpio.GetGpio(3, &v, GpioControl::GPIO_PIN_TYPE_1), 0);
  EXPECT_TRUE(v);
  // The pin must be an input after GetGpio, so reading a pin that was being driven would stop
  // driving it.
  EXPECT_EQ(Content("gpio963/direction"), "in\n");
  // A direction other than 0 or 1 is refused before any file is touched.
  EXPECT_EQ(gpio.SetGPIODirection(3, static_cast<GpioControl::GpioDirectionType_e>(2), GpioControl::GPIO_PIN_TYPE_1),
            4);
}

TEST_F(GpioControlTest, ExportFailures) {
  // Without the GPIO folder nothing can be exported.
  std::string cmd = "rm -rf " + SysEnv::Path("/sys/class/gpio");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  bool v;
  // Pin 1 is in range, so the failure comes from the missing folder and not from the pin check,
  // which would return 1. SetGpio and GetGpio report the failed export as 9, while
  // SetGPIODirection called directly returns 2.
  EXPECT_EQ(gpio.SetGpio(1, true, GpioControl::GPIO_PIN_TYPE_0), 9);
  EXPECT_EQ(gpio.GetGpio(1, &v, GpioControl::GPIO_PIN_TYPE_0), 9);
  EXPECT_EQ(gpio.SetGPIODirection(1, GpioControl::GPIO_DIRECTION_OUT, GpioControl::GPIO_PIN_TYPE_0), 2);
}
