// The FPGA's output copy on the loopback mapping: the entry latched on the strobe's rising
// edge only, the copy switch, and one datagram per run to the latched address and port.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "simboard/OutputCopyLatch.h"
#include "simboard/SimBoardTest.h"
#include "siminput/OutputCopy.h"

using SimBoard::OutputCopyLatch;

namespace {

class OutputCopyTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    ASSERT_TRUE(m_Window.Open(m_root + SimBoard::FpgaWindow::kSystemPath));
    m_Rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(::bind(m_Rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::getsockname(m_Rx, reinterpret_cast<sockaddr*>(&a), &length);
    m_Port = ntohs(a.sin_port);
  }
  void TearDown() override {
    ::close(m_Rx);
    SimBoardTest::TearDown();
  }
  // A write as the simulated device makes it: the latch sees it before the window.
  void Write(OutputCopyLatch& latch, unsigned reg, uint32_t value) {
    latch.BeforeWrite(reg, value);
    m_Window.Write(reg, value);
  }
  void Latch(OutputCopyLatch& latch, uint32_t select, uint32_t word0, uint32_t word1) {
    Write(latch, OutputCopyLatch::kSelect, select);
    Write(latch, OutputCopyLatch::kWord0, word0);
    Write(latch, OutputCopyLatch::kWord1, word1);
    Write(latch, OutputCopyLatch::kStrobe, 0);
    Write(latch, OutputCopyLatch::kStrobe, 1);
    Write(latch, OutputCopyLatch::kStrobe, 0);
  }
  std::vector<size_t> Received() {
    std::vector<size_t> sizes;
    uint8_t buffer[2048];
    pollfd p{m_Rx, POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::recv(m_Rx, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      sizes.push_back(static_cast<size_t>(n));
    }
    return sizes;
  }

  SimBoard::FpgaWindow m_Window;
  int m_Rx = -1;
  uint16_t m_Port = 0;
};

TEST_F(OutputCopyTest, TheLatchedEntryAndTheSwitchSendOneDatagramPerRun) {
  OutputCopyLatch latch(m_Window, m_root);
  SimInput::OutputCopy copy(m_root, "127.0.0.1");
  ASSERT_TRUE(copy.IsOpen());
  std::vector<uint8_t> packets(10 * 188, 0xFF);
  for (size_t i = 0; i < 10; ++i) packets[i * 188] = 0x47;
  const SimInput::PacketRun runs[] = {{packets.data(), 7}, {packets.data() + 7 * 188, 3}};

  // Programmed as kestreld does, but to this test's address and port.
  Latch(latch, 0, 0, 0x7F000001);
  Latch(latch, 256, 0x01005E0A, 0x14550000u | m_Port);
  SimBoard::StateFile file;
  OutputCopyLatch::Entry_t entry;
  ASSERT_TRUE(OutputCopyLatch::ReadEntry(file, m_root, entry));
  EXPECT_EQ(entry.group, 0x7F000001u);
  EXPECT_EQ(entry.port, m_Port);
  EXPECT_EQ(entry.macTop, 0x01005E0Au);
  EXPECT_EQ(entry.macBottom, 0x1455u);

  copy.Send(runs, 2);  // the switch is off
  EXPECT_TRUE(Received().empty());
  for (uint32_t side : {1u, 2u}) {
    Write(latch, OutputCopyLatch::kSwitch, side);
    copy.Send(runs, 2);
    EXPECT_EQ(Received(), (std::vector<size_t>{7 * 188, 3 * 188})) << side;
  }
  // Words written while the strobe stays high change nothing.
  Write(latch, OutputCopyLatch::kStrobe, 1);
  Write(latch, OutputCopyLatch::kSelect, 0);
  Write(latch, OutputCopyLatch::kWord1, 0x7F000002);
  Write(latch, OutputCopyLatch::kStrobe, 1);
  ASSERT_TRUE(OutputCopyLatch::ReadEntry(file, m_root, entry));
  EXPECT_EQ(entry.group, 0x7F000001u);
  Write(latch, OutputCopyLatch::kSwitch, 0);
  copy.Send(runs, 2);
  EXPECT_TRUE(Received().empty());
  EXPECT_EQ(copy.Sent(), 4u);
}

}  // namespace
