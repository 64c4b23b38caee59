// An FPGA network transmit channel on the loopback mapping: programmed through its
// registers only, it sends the stage's runs as UDP or RTP datagrams of the programmed packet
// count with FEC to port + 2 and + 4, restarts on a register change, and counts what it
// refuses.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "simboard/SimBoardTest.h"
#include "siminput/NetworkTxChannel.h"

using SimInput::NetworkTxChannel;
using SimInput::PacketRun;

namespace {

typedef std::vector<uint8_t> Bytes;

class NetworkTxChannelTest : public SimBoardTest {
 protected:
  void SetUp() override {
    SimBoardTest::SetUp();
    ASSERT_TRUE(m_Window.Open(m_root + SimBoard::FpgaWindow::kSystemPath));
    for (int k = 0; k < 3; ++k) {
      m_Rx[k] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      const int buffer = 4 << 20;
      ::setsockopt(m_Rx[k], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    // Three ports P, P + 2, P + 4 on loopback.
    for (uint16_t port = 44000; port < 45000; port += 6) {
      bool ok = true;
      for (int k = 0; k < 3 && ok; ++k) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port + 2 * k));
        ok = ::bind(m_Rx[k], reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      }
      if (ok) {
        m_Port = port;
        break;
      }
      for (int k = 0; k < 3; ++k) {
        ::close(m_Rx[k]);
        m_Rx[k] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      }
    }
    ASSERT_NE(m_Port, 0);
    // eth0's channel: on, 7 packets, RTP, to 127.0.0.1:P, no FEC.
    Program({{0x00, 1}, {0x01, 7}, {0x02, 1}, {0x04, 0}, {0x09, 0x7F000001}, {0x0A, m_Port}, {0x30, 0}, {0x31, 0}});
  }
  void TearDown() override {
    for (int k = 0; k < 3; ++k) ::close(m_Rx[k]);
    SimBoardTest::TearDown();
  }
  void Program(std::initializer_list<std::pair<unsigned, uint32_t>> regs) {
    for (const auto& r : regs) m_Window.Write(0x700 + r.first, r.second);
  }
  // count packets in runs of 7, as the stage hands them, continuity from the last call.
  void Feed(NetworkTxChannel& channel, unsigned count) {
    Bytes packets(count * 188, 0xFF);
    for (unsigned i = 0; i < count; ++i) {
      packets[i * 188] = 0x47;
      packets[i * 188 + 2] = 0x44;
      packets[i * 188 + 3] = static_cast<uint8_t>(0x10 | (m_Cc++ & 0xF));
    }
    std::vector<PacketRun> runs;
    for (unsigned i = 0; i < count; i += 7) runs.push_back(PacketRun{&packets[i * 188], count - i < 7 ? count - i : 7});
    channel.Send(runs.data(), runs.size());
  }
  std::vector<Bytes> Take(int k) {
    std::vector<Bytes> out;
    uint8_t buffer[2048];
    pollfd p{m_Rx[k], POLLIN, 0};
    while (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::recv(m_Rx[k], buffer, sizeof buffer, 0);
      if (n < 0) break;
      out.emplace_back(buffer, buffer + n);
    }
    return out;
  }

  SimBoard::FpgaWindow m_Window;
  int m_Rx[3] = {-1, -1, -1};
  uint16_t m_Port = 0;
  unsigned m_Cc = 0;
};

TEST_F(NetworkTxChannelTest, RtpDatagramsOfTheProgrammedCountWithAnUnbrokenSequence) {
  NetworkTxChannel channel(m_root, 0);
  ASSERT_TRUE(channel.IsOpen());
  Feed(channel, 70);
  std::vector<Bytes> media = Take(0);
  ASSERT_EQ(media.size(), 10u);
  for (size_t i = 0; i < media.size(); ++i) {
    ASSERT_EQ(media[i].size(), 12u + 1316u);
    EXPECT_EQ(media[i][0], 0x80);
    EXPECT_EQ(media[i][1], 33);
    EXPECT_EQ(media[i][2] << 8 | media[i][3], static_cast<int>(i));
    EXPECT_EQ(media[i][12], 0x47);
  }
  // 4 packets a datagram, plain UDP: the restart carries nothing over from before.
  Program({{0x01, 4}, {0x02, 0}});
  Feed(channel, 10);
  Feed(channel, 6);
  media = Take(0);
  ASSERT_EQ(media.size(), 4u);  // 16 packets, the run boundaries do not matter
  for (const Bytes& d : media) {
    EXPECT_EQ(d.size(), 752u);
    EXPECT_EQ(d[0], 0x47);
  }
  EXPECT_EQ(channel.Datagrams(), 14u);
}

TEST_F(NetworkTxChannelTest, FecColumnsAndRowsGoToTheirPortsUnlessHeldOrOutside2022) {
  struct Case {
    uint32_t code, columns, rows, reset;
    size_t columnPackets, rowPackets;
  } cases[] = {
      {3, 5, 5, 0, 5, 10},  // two matrices: columns of the first, rows of both
      {1, 5, 5, 0, 5, 0},   // columns only
      {3, 5, 5, 1, 0, 0},   // held under reset
      {3, 5, 2, 0, 0, 0},   // D 2 passes the validator, not 2022-1
      {0, 5, 5, 0, 0, 0},   // none
  };
  for (const Case& c : cases) {
    Program({{0x31, c.code}, {0x33, c.columns}, {0x32, c.rows}, {0x30, c.reset}});
    NetworkTxChannel channel(m_root, 0);
    Feed(channel, 50 * 7);
    EXPECT_EQ(Take(0).size(), 50u);
    EXPECT_EQ(Take(1).size(), c.columnPackets) << c.code << " " << c.columns << "x" << c.rows << " " << c.reset;
    const std::vector<Bytes> rows = Take(2);
    EXPECT_EQ(rows.size(), c.rowPackets) << c.code << " " << c.columns << "x" << c.rows << " " << c.reset;
    if (!rows.empty()) {
      EXPECT_EQ(rows[0][1], 96);
    }
    EXPECT_EQ(channel.Refused(NetworkTxChannel::REFUSED_FEC), c.rows == 2 ? 1u : 0u);
  }
}

TEST_F(NetworkTxChannelTest, CountsCodesAndCustomHeadersSendNothingAndAreCounted) {
  struct Case {
    unsigned reg;
    uint32_t value;
    NetworkTxChannel::Refusal_e why;
  } cases[] = {{0x01, 0, NetworkTxChannel::REFUSED_PACKETS},
               {0x01, 8, NetworkTxChannel::REFUSED_PACKETS},
               {0x02, 2, NetworkTxChannel::REFUSED_CODE},
               {0x04, 1, NetworkTxChannel::REFUSED_HEADER}};
  for (const Case& c : cases) {
    Program({{0x01, 7}, {0x02, 1}, {0x04, 0}});
    Program({{c.reg, c.value}});
    NetworkTxChannel channel(m_root, 0);
    Feed(channel, 14);
    EXPECT_TRUE(Take(0).empty()) << c.reg;
    EXPECT_EQ(channel.Refused(c.why), 2u) << c.reg;
  }
  // Off: nothing, nothing counted.
  Program({{0x01, 7}, {0x02, 1}, {0x04, 0}, {0x00, 0}});
  NetworkTxChannel channel(m_root, 0);
  Feed(channel, 14);
  EXPECT_TRUE(Take(0).empty());
}

}  // namespace
