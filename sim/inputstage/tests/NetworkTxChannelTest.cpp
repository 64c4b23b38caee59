// An FPGA network transmit channel on the loopback mapping: programmed through its
// registers only, it sends the stage's runs as UDP or RTP datagrams of the programmed packet
// count with FEC to port + 2 and + 4, restarts on a register change, and counts what it
// refuses. Its FEC as outside receivers take it: tshark's 2dparityfec dissector reads each
// column and row header, and GStreamer's SMPTE 2022-1 decoder behind rtpbin recovers every
// media datagram a seeded loss of one in 25 takes (without the FEC streams, gaps remain).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simboard/SimBoardTest.h"
#include "sysenv/testing/CommandOutput.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/SpawnInRoot.h"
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
  // count packets in runs of 7, as the stage hands them, continuity from the last call;
  // each packet's payload starts with its serial number (32 bits).
  void Feed(NetworkTxChannel& channel, unsigned count) {
    Bytes packets(count * 188, 0xFF);
    for (unsigned i = 0; i < count; ++i) {
      uint8_t* p = &packets[i * 188];
      p[0] = 0x47;
      p[2] = 0x44;
      p[3] = static_cast<uint8_t>(0x10 | (m_Cc & 0xF));
      for (int b = 0; b < 4; ++b) p[4 + b] = static_cast<uint8_t>(m_Cc >> (24 - 8 * b));
      ++m_Cc;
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

// Writes datagrams of the three streams (port + 2k) as a capture of IPv4 packets.
void WritePcap(const std::string& path, uint16_t port, const std::vector<Bytes> (&streams)[3]) {
  std::ofstream out(path, std::ios::binary);
  auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  put32(0xA1B2C3D4);
  put32(0x00040002);  // version 2.4
  put32(0);
  put32(0);
  put32(65535);
  put32(228);  // LINKTYPE_IPV4
  uint32_t usec = 0;
  for (int k = 0; k < 3; ++k)
    for (const Bytes& d : streams[k]) {
      Bytes ip(28 + d.size(), 0);
      ip[0] = 0x45;
      ip[2] = static_cast<uint8_t>(ip.size() >> 8), ip[3] = static_cast<uint8_t>(ip.size());
      ip[8] = 64, ip[9] = 17;
      ip[12] = ip[16] = 127, ip[15] = ip[19] = 1;
      const uint16_t to = static_cast<uint16_t>(port + 2 * k);
      ip[20] = 0x30, ip[21] = 0x39;
      ip[22] = static_cast<uint8_t>(to >> 8), ip[23] = static_cast<uint8_t>(to);
      ip[24] = static_cast<uint8_t>((8 + d.size()) >> 8), ip[25] = static_cast<uint8_t>(8 + d.size());
      std::copy(d.begin(), d.end(), ip.begin() + 28);
      put32(0);
      put32(usec++);
      put32(static_cast<uint32_t>(ip.size()));
      put32(static_cast<uint32_t>(ip.size()));
      out.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
    }
}

TEST_F(NetworkTxChannelTest, TsharkReadsTheFecHeadersOfColumnsAndRows) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "no tshark";
  // L 4, D 5: offset and NA tell columns from rows.
  Program({{0x31, 3}, {0x33, 4}, {0x32, 5}, {0x30, 0}});
  NetworkTxChannel channel(m_root, 0);
  Feed(channel, 60 * 7);
  const std::vector<Bytes> streams[3] = {Take(0), Take(1), Take(2)};
  ASSERT_EQ(streams[0].size(), 60u);
  const std::string capture = m_root + "/fec.pcap";
  WritePcap(capture, m_Port, streams);
  const std::string fields = SysEnv::Testing::CommandOutput(
      "tshark -n -r " + capture + " -o 2dparityfec.enable:TRUE -d udp.port==" + std::to_string(m_Port + 2) +
      ",rtp -d udp.port==" + std::to_string(m_Port + 4) +
      ",rtp -T fields -e udp.dstport -e 2dparityfec.offset -e 2dparityfec.na "
      "-e 2dparityfec.d -e 2dparityfec.snbase_low 2>/dev/null");
  // Per port: (offset, NA, D) and the SNBases seen.
  std::map<std::string, std::set<std::string>> shapes;
  std::map<std::string, std::set<long>> bases;
  std::istringstream in(fields);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string port, offset, na, d, base;
    f >> port >> offset >> na >> d >> base;
    if (port == std::to_string(m_Port)) continue;
    shapes[port].insert(offset + " " + na + " " + (d == "1" || d == "True" ? "1" : "0"));
    bases[port].insert(std::atol(base.c_str()));
  }
  const std::string columns = std::to_string(m_Port + 2), rows = std::to_string(m_Port + 4);
  EXPECT_EQ(shapes[columns], std::set<std::string>{"4 5 0"}) << fields;
  EXPECT_EQ(shapes[rows], std::set<std::string>{"1 4 1"});
  // Three whole 20-datagram matrices: rows start every 4th datagram, columns at the first 4 of a matrix.
  EXPECT_EQ(bases[rows].size(), 15u);
  EXPECT_EQ(*bases[rows].rbegin(), 56);
  for (long b : bases[columns]) EXPECT_LT(b % 20, 4) << b;
}

// Starts gst-launch-1.0 receiving RTP MPEG-TS on 127.0.0.1:port (and with fec its column and
// row FEC on port + 2 and + 4) into out; its console goes to log.
pid_t StartGstReceiver(uint16_t port, bool fec, const std::string& out, const std::string& log) {
  const std::string p = std::to_string(port);
  std::vector<std::string> args = {
      SysEnv::Testing::ProgramPath("gst-launch-1.0"), "-e", "rtpbin", "name=rtp", "latency=400", "do-lost=true"};
  if (fec) args.push_back("fec-decoders=fec,0=\"rtpst2022-1-fecdec\\ size-time\\=1000000000\";");
  args.insert(args.end(), {"udpsrc", "address=127.0.0.1", "port=" + p,
                           "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=MP2T,payload=33", "!",
                           "rtp.recv_rtp_sink_0", "rtp.", "!", "rtpmp2tdepay", "!", "filesink", "location=" + out});
  for (int k = 1; fec && k < 3; ++k)
    args.insert(args.end(), {"udpsrc", "address=127.0.0.1", "port=" + std::to_string(port + 2 * k),
                             "caps=application/x-rtp,payload=96", "!", "queue", "!",
                             "rtp.recv_fec_sink_0_" + std::to_string(k - 1)});
  return SysEnv::Testing::SpawnInRoot(args, out.substr(0, out.rfind('/')), log, log);
}

bool PortTaken(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool taken = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  ::close(s);
  return taken;
}

// The serial numbers of the TS packets in a file.
std::set<uint32_t> Serials(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::set<uint32_t> serials;
  for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    if (p[0] == 0x47) serials.insert(static_cast<uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]));
  }
  return serials;
}

TEST_F(NetworkTxChannelTest, GstreamersDecoderRecoversEveryDatagramASeededLossTakes) {
  if (std::system("gst-inspect-1.0 rtpst2022-1-fecdec >/dev/null 2>&1") != 0 ||
      std::system("gst-inspect-1.0 rtpmp2tdepay >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no GStreamer with rtpst2022-1-fecdec (gstreamer1.0-tools, gstreamer1.0-plugins-good)";
  Program({{0x31, 3}, {0x33, 5}, {0x32, 5}, {0x30, 0}});
  constexpr unsigned kDatagrams = 1000, kLossFree = 100;  // the last matrices carry the rest's FEC
  for (const bool fec : {true, false}) {
    uint16_t port = 0;
    for (uint16_t q = 45000; q < 46000 && !port; q += 6)
      if (!PortTaken(q) && !PortTaken(q + 2) && !PortTaken(q + 4)) port = q;
    ASSERT_NE(port, 0);
    const std::string out = m_root + "/gst.ts", log = m_root + "/gst.log";
    pid_t gst = StartGstReceiver(port, fec, out, log);
    ASSERT_GT(gst, 0);
    bool listening = false;
    for (int i = 0; i < 300 && !listening; ++i) {
      listening = PortTaken(port) && (!fec || PortTaken(port + 4));
      if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(listening) << "gst-launch-1.0 does not listen";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The channel sends to the fixture's sockets; they pass on to GStreamer, each block of
    // 25 media datagrams losing one at a seeded place (one per 5 x 5 matrix).
    const int relay = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::mt19937 draw(25);
    unsigned media = 0, dropped = 0, lostAt = 0;
    std::set<uint32_t> lostSerials;
    NetworkTxChannel channel(m_root, 0);
    for (unsigned sent = 0; sent < kDatagrams; sent += 5) {
      Feed(channel, 5 * 7);
      uint8_t buffer[2048];
      for (int k = 0; k < 3; ++k)
        for (ssize_t n; (n = ::recv(m_Rx[k], buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
          if (k == 0) {
            if (media % 25 == 0) lostAt = draw() % 25;
            const bool lose = media % 25 == lostAt && media < kDatagrams - kLossFree;
            ++media;
            if (lose) {
              ++dropped;
              for (size_t at = 12; at + 188 <= static_cast<size_t>(n); at += 188)
                lostSerials.insert(static_cast<uint32_t>(buffer[at + 4] << 24 | buffer[at + 5] << 16 |
                                                         buffer[at + 6] << 8 | buffer[at + 7]));
              continue;
            }
          }
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
          to.sin_port = htons(static_cast<uint16_t>(port + 2 * k));
          ::sendto(relay, buffer, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(relay);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // -e: the interrupt sends end-of-stream, so the file is whole when it ends.
    ::kill(gst, SIGINT);
    SysEnv::Testing::WaitSpawned(gst, 20000);
    ASSERT_EQ(media, kDatagrams);
    ASSERT_EQ(dropped, (kDatagrams - kLossFree) / 25);
    const std::set<uint32_t> got = Serials(out);
    size_t missing = 0;
    for (uint32_t s : lostSerials) missing += got.count(s) == 0;
    std::ifstream logFile(log);
    const std::string console((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_GE(got.size(), (kDatagrams - kLossFree) * 7) << (fec ? "with FEC: " : "without FEC: ") << console;
    if (fec)
      EXPECT_EQ(missing, 0u) << "of " << lostSerials.size() << " lost packets";
    else
      EXPECT_EQ(missing, lostSerials.size()) << "without the FEC streams nothing comes back";
  }
}

}  // namespace
