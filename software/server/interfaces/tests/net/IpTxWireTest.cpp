// The FPGA MPEG-over-IP output on the simulated board's network: IpTxInterface programs eth0's
// transmit channel, the board's model of it sends whole frames from the unit's eth0 (a
// stream of numbered TS packets handed to it as the side on air), and tshark reads what
// tcpdump records on eth0's wire: the group's MAC, eth0's MAC and address (auto) or the
// manual ones, the ports, RTP payload type 33 with an unbroken sequence and 1316-byte
// payloads; plain UDP without an RTP header; 4 packets a datagram (manual, or auto following
// the input's count) giving 752 bytes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "IpTxFixture.h"
#include "simboard/FpgaWindow.h"
#include "simboard/Layout.h"
#include "simnet/UnitNetwork.h"
#include "siminput/NetworkTxChannel.h"
#include "sysenv/testing/CommandOutput.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/NetNamespace.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace {

using SysEnv::Testing::CommandOutput;
using SysEnv::Testing::SplitText;
using SysEnv::Testing::WaitUntil;

class IpTxWireTest : public IpTxFixture {};

TEST_F(IpTxWireTest, FramesOnEth0sWireCarryTheProgrammedAddressesEncapsulationAndPacketCount) {
  for (const char* tool : {"ip", "nsenter", "tcpdump", "tshark"})
    if (!SysEnv::Testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  const std::string root = m_Folder.Path();
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    std::string why;
    if (!SimBoard::CreateLayout(SimBoard::LayoutOptions(), &why)) return 1;
    // The unit's adapters carry the MACs their rows name (.0.17.34.51.68.85 is 00:11:22:33:44:55).
    std::ofstream(root + "/sys/class/net/eth0/address") << "00:11:22:33:44:55\n";
    std::ofstream(root + "/sys/class/net/eth1/address") << "02:aa:bb:cc:dd:ee\n";
    SimNet::UnitNetwork network(root);
    if (!network.IsReady()) {
      std::fprintf(stderr, "sim/net refused: %s\n", network.Why().c_str());
      return SysEnv::Testing::kNetNamespaceRefused;
    }
    int failures = 0;
    auto check = [&](bool ok, const std::string& what) {
      if (!ok) std::fprintf(stderr, "FAILED: %s\n", what.c_str());
      failures += !ok;
    };
    SimBoard::FpgaWindow window;
    if (!window.Open(root + SimBoard::FpgaWindow::kSystemPath)) return 1;
    SimInput::NetworkTxChannel channel(root, 0, "eth0");
    if (!channel.IsOpen()) return 1;
    // The board's side on air: numbered packets of PID 0x100 every 5 ms, the recording
    // window's registers of eth0's channel copied to the board's window before each batch.
    std::atomic<bool> stop{false};
    std::thread air([&] {
      std::vector<uint8_t> packets(35 * 188, 0xFF);
      unsigned cc = 0;
      while (!stop) {
        for (unsigned r = 0; r < 0x34; ++r) window.Write(kEth0Base + r, m_Mem.Value(kEth0Base + r));
        std::vector<SimInput::PacketRun> runs;
        for (unsigned i = 0; i < 35; ++i) {
          uint8_t* p = &packets[i * 188];
          p[0] = 0x47, p[1] = 0x01, p[2] = 0x00, p[3] = static_cast<uint8_t>(0x10 | (cc++ & 0xF));
        }
        for (unsigned i = 0; i < 35; i += 7) runs.push_back(SimInput::PacketRun{&packets[i * 188], 7});
        channel.Send(runs.data(), runs.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    Build({{"mpegiptxNic", kEth0},
           {"mpegiptxDestinationIp", "239.1.2.3"},
           {"mpegiptxDestinationPort", "5004"},
           {"mpegiptxSourcePort", "4000"},
           {"mpegiptxIpEncapsulation", "2"},
           {"outputTransmitType", "1"},
           {"outputState", "2"}});

    struct Case {
      const char* what;
      std::function<bool()> change;
      const char *srcMac, *srcIp, *udpLength, *payloadType;
    } cases[] = {
        {"auto, RTP, switched on by SetOutputState", [&] { return m_IpTx->SetOutputState(ENABLE_ENABLED), true; },
         "00:11:22:33:44:55", SimNet::kUnitEth0, "1336", "33"},
        {"manual source MAC and address, UDP",
         [&] {
           return Write({{"mpegiptxSourceIpMode", "2"},
                         {"mpegiptxSourceIp", "192.0.2.7"},
                         {"mpegiptxSourceMacMode", "2"},
                         {"mpegiptxSourceMac", "02:00:00:00:00:09"},
                         {"mpegiptxIpEncapsulation", "1"}});
         },
         "02:00:00:00:00:09", "192.0.2.7", "1324", ""},
        {"manual 4 packets a datagram",
         [&] {
           return Write({{"mpegiptxTsPacketsMode", "2"}, {"mpegiptxTsPackets", "4"}});
         },
         "02:00:00:00:00:09", "192.0.2.7", "760", ""},
        {"auto following the input's 4 packets",
         [&] {
           Set("mpegiprxTsPacketsPerIpPacket", ".2", "4");
           return Write({{"mpegiptxTsPacketsMode", "1"}, {"mpegiptxIpEncapsulation", "2"}});
         },
         "02:00:00:00:00:09", "192.0.2.7", "772", "33"},
    };
    for (size_t n = 0; n < sizeof cases / sizeof cases[0]; ++n) {
      const Case& c = cases[n];
      check(c.change(), std::string(c.what) + ": the change is taken");
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string capture = root + "/wire0-" + std::to_string(n) + ".pcap";
      const pid_t recorder = network.SpawnOnWire(
          {"sh", "-c", "exec tcpdump -q -n -U -i wire0 -w " + capture + " udp port 5004 2>/dev/null"});
      struct stat st;
      check(WaitUntil([&] { return ::stat(capture.c_str(), &st) == 0 && st.st_size >= 24; }, 10000),
            std::string(c.what) + ": tcpdump records wire0");
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      ::kill(recorder, SIGINT);
      ::waitpid(recorder, nullptr, 0);
      const std::string fields =
          CommandOutput("tshark -n -r " + capture +
                        " -d udp.port==5004,rtp -T fields -E separator=/t -e eth.dst -e eth.src -e ip.src -e ip.dst "
                        "-e udp.srcport -e udp.length -e rtp.p_type -e rtp.seq 2>/dev/null");
      size_t frames = 0, wrong = 0, gaps = 0;
      long last = -1;
      std::string first;
      for (const std::string& line : SplitText(fields, '\n')) {
        std::vector<std::string> f = SplitText(line, '\t');
        f.resize(8);
        ++frames;
        // Plain UDP: tshark finds no RTP version 2 header where the TS sync byte stands.
        const bool rtp = std::string(c.payloadType).size() > 0;
        const bool fits = f[0] == "01:00:5e:01:02:03" && f[1] == c.srcMac && f[2] == c.srcIp && f[3] == "239.1.2.3" &&
                          f[4] == "4000" && f[5] == c.udpLength && (!rtp || f[6] == c.payloadType);
        if (!fits && ++wrong == 1) first = line;
        if (rtp && !f[7].empty()) {
          const long seq = std::atol(f[7].c_str());
          if (last >= 0 && seq != ((last + 1) & 0xFFFF)) ++gaps;
          last = seq;
        }
      }
      check(frames > 50, std::string(c.what) + ": " + std::to_string(frames) + " frames");
      check(wrong == 0,
            std::string(c.what) + ": " + std::to_string(wrong) + " frames of another shape, first: " + first);
      check(gaps == 0, std::string(c.what) + ": " + std::to_string(gaps) + " RTP sequence gaps");
    }
    stop = true;
    air.join();
    m_IpTx.reset();
    return failures;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespaces with veth pairs";
  EXPECT_EQ(rc, 0);
}

}  // namespace
