/*
 * Exercises the serial port class without hardware, through a terminal pair made by the fixture.
 * Data checks go through the master side, while checks of speed, framing and flow control read the
 * termios settings through a second descriptor on the slave. That descriptor also sets up and
 * inspects the state before an open and after a close, which is how restoring the device is
 * verified.
 */
#include "CRs232.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sysenv/testing/PrintCapture.h"

namespace {

// A pseudo-terminal pair: the port opens the slave, the test plays the far end.
class Rs232Test : public ::testing::Test {
 protected:
  // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the pair from becoming
  // the controlling terminal of the test process.
  void SetUp() override {
    m_Master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(m_Master, 0);
    ASSERT_EQ(grantpt(m_Master), 0);
    ASSERT_EQ(unlockpt(m_Master), 0);
    // ptsname returns a shared static buffer, so the name is copied into a string at once.
    m_Slave = ptsname(m_Master);
    // A watcher descriptor keeps the slave's settings readable while the port is closed.
    m_Watch = open(m_Slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(m_Watch, 0);
  }
  // Also runs after a failed SetUp, when a descriptor may still be -1; close then merely returns
  // an error.
  void TearDown() override {
    close(m_Watch);
    close(m_Master);
  }
  termios Settings() const {
    termios t{};
    tcgetattr(m_Watch, &t);
    return t;
  }
  int m_Master = -1;
  int m_Watch = -1;
  std::string m_Slave;
};

TEST_F(Rs232Test, RawEightNOneAtTheListedSpeeds) {
  struct Case {
    int baud;
    speed_t code;
  } cases[] = {{9600, B9600},     {19200, B19200},   {38400, B38400},     {57600, B57600},
               {115200, B115200}, {230400, B230400}, {460800, B460800},   {921600, B921600},
               {1152000, B1152000}, {1500000, B1500000}};
  for (const auto& c : cases) {
    XP::CRs232 port;
    ASSERT_TRUE(port.Open(m_Slave, c.baud, XP::CRs232::FLOW_NONE)) << c.baud;
    const termios t = Settings();
    EXPECT_EQ(t.c_cflag & CBAUD, c.code) << c.baud;
    EXPECT_EQ(cfgetospeed(&t), c.code) << c.baud;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    // The whole word is compared, so any input translation left on, such as carriage return to
    // newline, would fail here.
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
    // With VMIN 1 and VTIME 0 the terminal itself waits for a byte without a time limit, so the
    // timeout given to Read cannot come from these settings.
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
  }
}

TEST_F(Rs232Test, FlowControlIsWhatEachOpenAsksFor) {
  XP::CRs232 port;
  ASSERT_TRUE(port.Open(m_Slave, 115200, XP::CRs232::FLOW_HARDWARE));
  EXPECT_NE(Settings().c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(Settings().c_iflag & (IXON | IXOFF), 0u);
  ASSERT_TRUE(port.Close());

  ASSERT_TRUE(port.Open(m_Slave, 115200, XP::CRs232::FLOW_SOFTWARE));
  termios t = Settings();
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), static_cast<tcflag_t>(IXON | IXOFF | IXANY));
  // These are the standard XON and XOFF characters.
  EXPECT_EQ(t.c_cc[VSTART], 0x11);
  EXPECT_EQ(t.c_cc[VSTOP], 0x13);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);  // not carried over from the earlier Open
  ASSERT_TRUE(port.Close());

  ASSERT_TRUE(port.Open(m_Slave, 115200, XP::CRs232::FLOW_NONE));
  t = Settings();
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

TEST_F(Rs232Test, ReadsWritesAndTimesOut) {
  XP::CRs232 port;
  XP::CSlice<unsigned char> buf(16);
  EXPECT_EQ(port.Read(buf, 10), 0u);  // closed
  ASSERT_TRUE(port.Open(m_Slave, 115200, XP::CRs232::FLOW_NONE));
  EXPECT_TRUE(port.IsValid());
  // A silent line gives 0 after the timeout, the same result as a closed port, so callers need
  // IsValid to tell them apart.
  EXPECT_EQ(port.Read(buf, 50), 0u);

  // Control bytes must arrive unchanged. The read may return one to three of them, so only the
  // first is checked.
  ASSERT_EQ(write(m_Master, "\x0F\x01\x10", 3), 3);
  const unsigned int n = port.Read(buf, 1000);
  ASSERT_GE(n, 1u);  // returns as soon as a byte is there
  EXPECT_EQ(buf[0], 0x0F);

  unsigned char out[] = {0x09, 0x7D, 0x7E};
  EXPECT_EQ(port.Write(XP::CSlice<unsigned char>(out)), 3u);
  EXPECT_TRUE(port.Flush());
  unsigned char got[3] = {};
  ASSERT_EQ(read(m_Master, got, 3), 3);
  EXPECT_EQ(got[1], 0x7D);  // raw: no output processing
}

TEST_F(Rs232Test, CloseRestoresTheDevicesSettings) {
  termios before = Settings();
  cfsetospeed(&before, B9600);
  cfsetispeed(&before, B9600);
  // Line editing, echo and 9600 baud all differ from what the port applies, so a missing restore
  // would show.
  before.c_lflag |= ICANON | ECHO;
  ASSERT_EQ(tcsetattr(m_Watch, TCSANOW, &before), 0);
  // tcsetattr can succeed without applying every request, so the reference is what the device
  // really holds.
  before = Settings();

  XP::CRs232 port;
  ASSERT_TRUE(port.Open(m_Slave, 115200, XP::CRs232::FLOW_NONE));
  EXPECT_EQ(cfgetospeed(&before), static_cast<speed_t>(B9600));
  EXPECT_EQ(Settings().c_cflag & CBAUD, static_cast<tcflag_t>(B115200));
  // Opening again closes first: the settings saved are still the device's own.
  ASSERT_TRUE(port.Open(m_Slave, 57600, XP::CRs232::FLOW_NONE));
  EXPECT_TRUE(port.Close());
  const termios after = Settings();
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_TRUE(port.Close());  // already closed
  EXPECT_FALSE(port.IsValid());
}

TEST_F(Rs232Test, RefusesUnknownSpeedsAndMissingDevices) {
  // Must exist before the failing opens so that their messages are caught.
  SysEnv::Testing::PrintCapture printed;
  const termios before = Settings();
  XP::CRs232 port;
  EXPECT_FALSE(port.Open(m_Slave, 100000, XP::CRs232::FLOW_NONE));
  EXPECT_FALSE(port.IsValid());
  EXPECT_EQ(Settings().c_cflag, before.c_cflag);  // never hung up at B0
  EXPECT_FALSE(port.Open(m_Slave + "-none", 115200, XP::CRs232::FLOW_NONE));
  ASSERT_FALSE(printed.Lines().empty());
  // Only the last line is compared, since the refused speed may have printed one as well.
  EXPECT_EQ(printed.Lines().back(), "Error opening port: " + m_Slave + "-none\n");
}

}  // namespace
