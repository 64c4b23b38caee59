// Internal-feed frames byte for byte (7 packets to 01:00:5E:0B:16:21 / 227.11.22.33:1234,
// UDP and RTP, headers and checksums worked out by hand), read back by tshark from a capture
// file; the frame stamp; a count change sending the gathered part; refused counts; a new
// configuration taking effect at the next frame.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <vector>

#include "TestSupport.h"
#include "vireo/NetAddress.h"
#include "vireo/TsNetEncapsulator.h"

namespace {

using VireoStreamTest::MakePacket;

// Feeds fixed transport packets to an encapsulator and collects the Ethernet frames it passes to a
// subscribed functor. The tests subscribe before the first packet and look at the frames without
// waiting, so a frame must have been delivered by the time AddPacket or SetTpPerPacket returns.
// Frames are then checked by byte offset, or written to a capture file and compared with the text
// tshark prints. The functor is bound to the collector's address, so the collector must stay in
// place while packets are fed.
struct Frames {
  void Take(const Vireo::EthFrame& f) { frames.push_back(f); }
  XP::CFunctor<void(const Vireo::EthFrame&)> Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Frames::Take).Bind<&Frames::Take>(this);
  }
  std::vector<Vireo::EthFrame> frames;
};

Vireo::EncapConfig_t InternalFeed(Vireo::IpEncapsulation_e encapsulation) {
  Vireo::EncapConfig_t c;
  c.sourceIp = XP::CIpAddress("10.0.0.72");  // eth1's address; source MAC and port stay 0
  c.destinationIp = XP::CIpAddress("227.11.22.33");
  // The MAC is 01:00:5E plus the low 23 bits of the group address: 11.22.33 gives 0B:16:21.
  c.destinationMac = Vireo::GetMulticastMacAddress(c.destinationIp);
  c.destinationPort = 1234;
  c.encapsulation = encapsulation;
  c.ssrc = 0x12345678;
  c.useLastTimestamp = true;
  return c;
}

std::vector<unsigned char> Head(const Vireo::EthFrame& f, unsigned int n) {
  const XP::CSlice<unsigned char>& d = f.GetData();
  // Clamped to the frame's size, so a short frame fails the comparison instead of being read past
  // its end.
  return std::vector<unsigned char>(d.GetBegin(), d.GetBegin() + (n < d.GetSize() ? n : d.GetSize()));
}

// Seven packets of PID 0x100, counters 0 to 6, stamped 0.1 s + 1000 ticks each.
void FeedSeven(Vireo::TsNetEncapsulator& e) {
  // The last packet is stamped 2706000 ticks of 27 MHz, the first 2700000; the frame stamp and the
  // RTP time are derived from different ends of this run.
  for (uint8_t i = 0; i < 7; ++i) e.AddPacket(MakePacket(0x100, i), 2700000ull + i * 1000ull);
}

TEST(TsNetEncapsulatorTest, InternalFeedFramesByteForByte) {
  // Lengths build up from 7 * 188 = 1316 bytes of payload: UDP 1324 (0x052C), IPv4 1344 (0x0540),
  // whole frame 1358.
  const std::vector<unsigned char> udpHead = {
      0x01, 0x00, 0x5E, 0x0B, 0x16, 0x21, 0, 0, 0, 0, 0, 0, 0x08, 0x00,             // Ethernet
      0x45, 0x00, 0x05, 0x40, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x32, 0x39,       // IPv4: 1344 bytes,
      10, 0, 0, 72, 227, 11, 22, 33,                                                // id 0, DF, TTL 64
      0x00, 0x00, 0x04, 0xD2, 0x05, 0x2C, 0xFB, 0xC1,                               // UDP 0 -> 1234, 1324
      0x47, 0x01, 0x00, 0x10};                                                      // first packet
  // The 12-byte RTP header raises each length by 12 and so changes both checksums. Its time is the
  // first packet's stamp at 90 kHz: 2700000 / 300 = 9000 = 0x2328.
  const std::vector<unsigned char> rtpHead = {
      0x01, 0x00, 0x5E, 0x0B, 0x16, 0x21, 0, 0, 0, 0, 0, 0, 0x08, 0x00,
      0x45, 0x00, 0x05, 0x4C, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11, 0x32, 0x2D,
      10, 0, 0, 72, 227, 11, 22, 33,
      0x00, 0x00, 0x04, 0xD2, 0x05, 0x38, 0xEF, 0xB3,
      0x80, 0x21, 0x00, 0x00, 0x00, 0x00, 0x23, 0x28, 0x12, 0x34, 0x56, 0x78,       // RTP v2, PT 33,
      0x47, 0x01, 0x00, 0x10};                                                      // seq 0, 9000, SSRC
  struct Case {
    Vireo::IpEncapsulation_e encapsulation;
    const std::vector<unsigned char>& head;
    unsigned int size;
  } cases[] = {{Vireo::IpEncapsulationUdp, udpHead, 1358}, {Vireo::IpEncapsulationRtp, rtpHead, 1370}};
  for (const Case& c : cases) {
    // A fresh object per case, since the expected IPv4 id and RTP sequence number are both 0.
    Vireo::TsNetEncapsulator e;
    Frames out;
    e.Subscribe(out.Functor());
    e.ConfigureEncapsulator(InternalFeed(c.encapsulation));
    e.SetTpPerPacket(7);
    FeedSeven(e);
    ASSERT_EQ(1u, out.frames.size());
    const Vireo::EthFrame& f = out.frames[0];
    EXPECT_EQ(c.size, f.GetData().GetSize());
    EXPECT_EQ(c.head, Head(f, static_cast<unsigned int>(c.head.size())));
    EXPECT_EQ((2700000ull + 6000ull) / 27, f.GetTimestamp()) << "use-last-timestamp: the last packet's, in µs";
    // The seventh packet ends the frame.
    const XP::CSlice<unsigned char>& d = f.GetData();
    // Byte 3 of a transport packet: 0x10 for payload only, plus continuity counter 6.
    EXPECT_EQ(0x16, d[d.GetSize() - 188 + 3]);
  }
}

TEST(TsNetEncapsulatorTest, TsharkReadsChecksumsRtpAndContinuityBack) {
  if (!VireoStreamTest::HaveProgram("tshark")) GTEST_SKIP() << "tshark is not installed";
  VireoStreamTest::TempDir dir;
  for (Vireo::IpEncapsulation_e encapsulation : {Vireo::IpEncapsulationUdp, Vireo::IpEncapsulationRtp}) {
    Vireo::TsNetEncapsulator e;
    Frames out;
    e.Subscribe(out.Functor());
    e.ConfigureEncapsulator(InternalFeed(encapsulation));
    // No count is set here, so three frames from 21 packets also prove that the default is 7.
    for (unsigned int i = 0; i < 21; ++i) e.AddPacket(MakePacket(0x100, static_cast<uint8_t>(i)), 2700000ull + i * 100ull);
    ASSERT_EQ(3u, out.frames.size());
    std::string file = dir.Path() + "/feed.pcap";
    ASSERT_TRUE(VireoStreamTest::WritePcap(file, out.frames));
    bool rtp = encapsulation == Vireo::IpEncapsulationRtp;
    // Checksum checking is switched on explicitly, otherwise the status fields would not report a
    // verdict. Port 1234 is mapped by hand to the protocol expected inside UDP.
    std::vector<std::string> argv = {"tshark", "-r", file, "-o", "ip.check_checksum:TRUE", "-o",
                                     "udp.check_checksum:TRUE", "-d", rtp ? "udp.port==1234,rtp" : "udp.port==1234,mp2t",
                                     "-T", "fields", "-E", "separator=,", "-e", "ip.checksum.status", "-e",
                                     "udp.checksum.status", "-e", "ip.dst", "-e", "ip.id", "-e", "rtp.seq", "-e",
                                     "rtp.timestamp", "-e", "rtp.p_type", "-e", "mp2t.cc"};
    int status = -1;
    std::string text = VireoStreamTest::RunAndRead(argv, &status);
    ASSERT_EQ(0, status) << text;
    std::istringstream lines(text);
    std::string line;
    std::vector<std::string> rows;
    while (std::getline(lines, line)) rows.push_back(line);
    ASSERT_EQ(3u, rows.size()) << text;
    for (unsigned int i = 0; i < 3; ++i) {
      std::ostringstream expected;
      // Status 1 means a good checksum. The IPv4 id counts frames from 0 and is printed as four
      // hex digits.
      expected << "1,1,227.11.22.33," << "0x" << std::hex << std::setw(4) << std::setfill('0') << i << std::dec << ",";
      // Each frame carries the time of its first packet, 700 ticks apart, with the division
      // truncating: 9000, 9002, 9004.
      if (rtp) expected << i << "," << (2700000 + i * 700) / 300 << ",33,";
      else expected << ",,,";
      std::ostringstream cc;
      // tshark joins the seven counters with commas. They wrap at 16, so the third frame reads
      // 14,15,0,1,2,3,4.
      for (unsigned int k = 0; k < 7; ++k) cc << (k ? "," : "") << (i * 7 + k) % 16;
      expected << cc.str();
      EXPECT_EQ(expected.str(), rows[i]) << (rtp ? "RTP" : "UDP");
    }
  }
}

TEST(TsNetEncapsulatorTest, CountsAndConfigurationsTakeEffectAtFrameBoundaries) {
  Vireo::TsNetEncapsulator e;
  Frames out;
  e.Subscribe(out.Functor());
  e.ConfigureEncapsulator(InternalFeed(Vireo::IpEncapsulationUdp));
  // 8 is the first count above the accepted 7; a refused value must leave the old count in force.
  for (unsigned int refused : {0u, 8u, 100u}) {
    e.SetTpPerPacket(refused);
    EXPECT_EQ(7u, e.GetTpPerPacket()) << refused;
  }
  e.AddPacket(MakePacket(0x100, 0), 27);
  e.AddPacket(MakePacket(0x100, 1), 54);
  // A new configuration waits for the next frame; a new count sends the gathered two first.
  Vireo::EncapConfig_t other = InternalFeed(Vireo::IpEncapsulationRtp);
  other.destinationPort = 5000;
  e.ConfigureEncapsulator(other);
  // Has to come after the new configuration: the two waiting packets must still leave with the old
  // one, which shows that a frame keeps the settings it began with.
  e.SetTpPerPacket(1);
  // With a count of 1 this packet fills a frame by itself and is sent at once.
  e.AddPacket(MakePacket(0x100, 2), 81);
  ASSERT_EQ(2u, out.frames.size());
  EXPECT_EQ(14u + 20 + 8 + 2 * 188, out.frames[0].GetData().GetSize()) << "the gathered part, as UDP to 1234";
  // Offset 36 is the UDP destination port: 14 Ethernet + 20 IPv4 + 2 for the source port. 0x04D2
  // is 1234.
  EXPECT_EQ(0x04D2, (out.frames[0].GetData()[36] << 8) | out.frames[0].GetData()[37]);
  EXPECT_EQ(14u + 20 + 8 + 12 + 188, out.frames[1].GetData().GetSize()) << "then one packet, RTP to 5000";
  EXPECT_EQ(5000, (out.frames[1].GetData()[36] << 8) | out.frames[1].GetData()[37]);
  // Any encapsulation other than RTP frames as UDP (the bridge leaves 0).
  Vireo::EncapConfig_t none = InternalFeed(Vireo::IpEncapsulationNone);
  e.ConfigureEncapsulator(none);
  // The count of 1 outlives the configuration change, so one packet is again enough for a frame.
  e.AddPacket(MakePacket(0x100, 3), 108);
  ASSERT_EQ(3u, out.frames.size());
  EXPECT_EQ(14u + 20 + 8 + 188, out.frames[2].GetData().GetSize());
  // Offset 42 directly follows the UDP header. The sync byte there shows that no RTP header was
  // put in.
  EXPECT_EQ(0x47, out.frames[2].GetData()[42]);
}

}  // namespace
