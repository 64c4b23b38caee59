/*
 * Drives the simulated GPIO folder as a program would, through text written to its files, and
 * checks the files' content afterwards. A write returns the number of bytes taken or a negative
 * errno. A pin has to be exported before its files exist, and set to output before its value can
 * be written.
 */
#include "TempRoot.h"
#include "simboard/Gpio.h"

#include <cerrno>
#include <fstream>
#include <sys/stat.h>

namespace {

std::string Gpio(const std::string& rest) { return SysEnv::Path("/sys/class/gpio/") + rest; }

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long Put(const std::string& path, const std::string& text) {
  return SimBoard::Gpio::Write(path, text.data(), text.size());
}

}  // namespace

class GpioTest : public TempRoot {};

TEST_F(GpioTest, ExportMakesThePinFolder) {
  EXPECT_EQ(Put(Gpio("export"), "927"), 3);
  EXPECT_EQ(Content(Gpio("gpio927/direction")), "in\n");
  EXPECT_EQ(Content(Gpio("gpio927/value")), "0\n");
  EXPECT_EQ(Put(Gpio("export"), "927"), -EBUSY);
  EXPECT_EQ(Put(Gpio("export"), "x1"), -EINVAL);
  EXPECT_EQ(Put(Gpio("unexport"), "927"), 3);
  struct stat st;
  EXPECT_NE(::stat(Gpio("gpio927").c_str(), &st), 0);
}

TEST_F(GpioTest, DirectionAndValueAsTheKernelTakesThem) {
  ASSERT_EQ(Put(Gpio("export"), "960"), 3);
  EXPECT_EQ(Put(Gpio("gpio960/value"), "1"), -EPERM);  // still an input
  // The explicit length keeps the trailing zero bytes, which a plain literal would lose. They are
  // ignored in the text but counted in the result.
  std::string out("out\0\0\0\0\0", 8);
  EXPECT_EQ(Put(Gpio("gpio960/direction"), out), 8);
  EXPECT_EQ(Content(Gpio("gpio960/direction")), "out\n");
  std::string one("1\0\0\0\0", 5);
  EXPECT_EQ(Put(Gpio("gpio960/value"), one), 5);
  EXPECT_EQ(Content(Gpio("gpio960/value")), "1\n");
  EXPECT_EQ(Put(Gpio("gpio960/direction"), "sideways"), -EINVAL);
  // "low" sets the direction and the level in one write: the value was 1 before and reads 0 after.
  EXPECT_EQ(Put(Gpio("gpio960/direction"), "low"), 3);
  EXPECT_EQ(Content(Gpio("gpio960/value")), "0\n");
  EXPECT_EQ(Put(Gpio("gpio961/value"), "1"), -ENOENT);
  EXPECT_TRUE(SimBoard::Gpio::SetInput(960, true));
  EXPECT_EQ(Content(Gpio("gpio960/value")), "1\n");
}
