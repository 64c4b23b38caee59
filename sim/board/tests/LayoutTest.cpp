/*
 * Checks that the simulated unit's file tree and its I2C and MDIO models agree with the chip
 * options the unit was made with. Two fixtures give two units: one with the default options, one
 * that overrides Options() to pick other chips. The tests then look from both sides, at
 * directories, links and nodes in the tree and at which bus addresses answer. Paths are written as
 * the board sees them and pass through SysEnv::Path before a system call. The last test calls
 * CreateLayout directly to see bad options refused.
 */
#include "TempRoot.h"
#include "simboard/BoardConfig.h"
#include "simboard/I2cBus.h"
#include "simboard/MdioController.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(SysEnv::Path(p).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// readlink does not terminate the buffer, so the string is built from the returned length. A
// missing path or one that is not a link gives "", which is why comparing with "" is enough to
// test that a driver link exists.
std::string LinkTarget(const std::string& p) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink(SysEnv::Path(p).c_str(), buf, sizeof buf - 1);
  return n < 0 ? "" : std::string(buf, static_cast<size_t>(n));
}

const char* kI2c0 = "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/";

}  // namespace

class LayoutTest : public TempRoot {};

TEST_F(LayoutTest, DefaultUnit) {
  EXPECT_TRUE(IsDir(std::string(kI2c0) + "0-0051/rtc"));
  EXPECT_FALSE(IsDir(std::string(kI2c0) + "0-0068/rtc"));
  EXPECT_EQ(LinkTarget("/sys/class/mdio_bus/e000b000.ethernet-ffffffff/e000b000.ethernet-ffffffff:00/driver"),
            "../../../../bus/mdio_bus/drivers/Marvell 88E1510");
  EXPECT_NE(LinkTarget("/sys/class/mdio_bus/e000c000.ethernet-ffffffff/e000c000.ethernet-ffffffff:00/driver"), "");
  for (const char* node : {"/dev/fpgamem", "/dev/mem", "/dev/i2c-0", "/dev/i2c-1", "/sys/class/gpio/export",
                           "/sys/class/net/eth0/duplex", "/sys/class/net/eth1/duplex"})
    EXPECT_EQ(::access(SysEnv::Path(node).c_str(), R_OK | W_OK), 0) << node;
  SimBoard::I2cBus& bus = SimBoard::I2cBus::Get(0);
  // Addresses stand for chip choices here: 0x70 answers and 0x69 does not with the default clock,
  // and the two swap when the clock option is sit95141.
  EXPECT_TRUE(bus.Answers(0x51));
  EXPECT_TRUE(bus.Answers(0x70));
  EXPECT_FALSE(bus.Answers(0x68));
  EXPECT_FALSE(bus.Answers(0x69));
  EXPECT_TRUE(bus.Answers(0x56));
  EXPECT_TRUE(bus.Answers(0x48));  // HDMI receiver and its EDID RAM
  EXPECT_TRUE(bus.Answers(0x54));
  EXPECT_TRUE(SimBoard::I2cBus::Get(1).Answers(0x20));
}

class LayoutYtTest : public TempRoot {
 protected:
  SimBoard::LayoutOptions Options() const override {
    SimBoard::LayoutOptions o;
    o.rtc = "both";
    o.clock = "sit95141";
    o.phy = "yt8521";
    o.hdmirx = "none";
    return o;
  }
};

TEST_F(LayoutYtTest, OtherChips) {
  EXPECT_TRUE(IsDir(std::string(kI2c0) + "0-0051/rtc"));
  EXPECT_TRUE(IsDir(std::string(kI2c0) + "0-0068/rtc"));
  EXPECT_EQ(LinkTarget("/sys/class/mdio_bus/e000b000.ethernet-ffffffff/e000b000.ethernet-ffffffff:01/driver"),
            "../../../../bus/mdio_bus/drivers/YT8521 Ethernet");
  EXPECT_NE(LinkTarget("/sys/class/mdio_bus/e000c000.ethernet-ffffffff/e000c000.ethernet-ffffffff:03/driver"), "");
  SimBoard::I2cBus& bus = SimBoard::I2cBus::Get(0);
  EXPECT_FALSE(bus.Answers(0x70));
  EXPECT_TRUE(bus.Answers(0x69));
  EXPECT_FALSE(bus.Answers(0x48));
  EXPECT_FALSE(bus.Answers(0x54));
  // The PHY addresses must match the :01 and :03 endings of the device names above, or the tree
  // and the controller models would describe different units.
  EXPECT_NE(SimBoard::MdioController::Get(0).Phy(1), nullptr);
  EXPECT_NE(SimBoard::MdioController::Get(1).Phy(3), nullptr);
  // A second set-up keeps what the chips hold.
  bus.Registers(0x69)->Poke(0x1A, 0x91);
  std::string error;
  EXPECT_TRUE(SimBoard::CreateLayout(Options(), &error)) << error;
  EXPECT_EQ(bus.Registers(0x69)->Peek(0x1A), 0x91);
}

TEST_F(LayoutTest, UnknownOptionsAreRefused) {
  SimBoard::LayoutOptions o;
  o.phy = "rtl8211";
  std::string error;
  EXPECT_FALSE(SimBoard::CreateLayout(o, &error));
  EXPECT_EQ(error, "unknown PHY rtl8211");
  // "none" is an accepted PHY, so the second refusal can come from the HDMI receiver alone. The
  // same string is passed again and must be replaced, not appended to.
  o.phy = "none";
  o.hdmirx = "adv7611";
  EXPECT_FALSE(SimBoard::CreateLayout(o, &error));
  EXPECT_EQ(error, "unknown HDMI receiver adv7611");
}
