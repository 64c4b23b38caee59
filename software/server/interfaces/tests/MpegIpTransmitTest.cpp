// The internal MPEG-over-IP transmitter: the fixed feed on eth1, relinking, the address
// event, the unicast path and the setters the class offers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TransmitFixture.h"
#include "Time.h"
#include "sysenv/testing/LogCapture.h"

namespace {

// Drives the transmitter in m_Transmit against recording outputs held in m_Recorders by adapter
// row, and checks both the frames that come out and the configuration it reports. A typical test
// adds adapters, calls Build, pushes packets with Send and then reads the recorded frames or
// GetEncapConfig. Where a link at start-up is expected, the adapters have to be added before
// Build. Later changes reach the transmitter as raised output states, engine variables or direct
// setter calls, and some of them take full effect only after ResetOutput.
typedef TransmitFixture MpegIpTransmitTest;

// Reads the bytes most significant first, the order used by network headers, so an expected value
// can be written as it appears on the wire: 0x08 followed by 0x00 gives 0x0800. The caller must
// keep offset + bytes inside the frame and ask for at most eight bytes, since older ones would be
// shifted out of the result.
uint64_t Field(const std::vector<unsigned char>& f, size_t offset, size_t bytes) {
  uint64_t v = 0;
  for (size_t i = 0; i < bytes; ++i) v = (v << 8) | f[offset + i];
  return v;
}

TEST_F(MpegIpTransmitTest, InternalFeedLeavesEth1AsSevenPacketUdpDatagramsToTheGroup) {
  AddAdapter(kEth0, "eth0", "10.0.0.61");
  AddAdapter(kEth1, "eth1", "192.168.1.5");
  Build();
  // Linked at start-up: the output reported its state on subscription.
  EXPECT_EQ(m_Transmit->GetLinkedOutput(), m_Recorders[kEth1]);
  EXPECT_EQ(m_Transmit->GetNic(), "eth1");
  // Fourteen packets fill exactly two datagrams of seven, so nothing is left waiting for a third.
  Send(14);
  ASSERT_EQ(m_Recorders[kEth1]->Kept().size(), 2u);
  EXPECT_EQ(m_Recorders[kEth0]->frames.load(), 0u);
  const std::vector<unsigned char> f = m_Recorders[kEth1]->Kept()[0];
  // 14 bytes of Ethernet header, 20 of IPv4, 8 of UDP and 1316 of payload make 1358. This is an
  // ASSERT because the fixed offsets read below exist only in a frame of that size.
  ASSERT_EQ(f.size(), 14u + 20 + 8 + 7 * 188);
  EXPECT_EQ(Field(f, 0, 6), 0x01005E0B1621u);  // group MAC
  EXPECT_EQ(Field(f, 6, 6), 0u);               // all-zero source MAC
  EXPECT_EQ(Field(f, 12, 2), 0x0800u);
  EXPECT_EQ(Field(f, 14 + 9, 1), 17u);               // UDP
  EXPECT_EQ(Field(f, 14 + 12, 4), 0xC0A80105u);      // eth1's address
  EXPECT_EQ(Field(f, 14 + 16, 4), 0xE30B1621u);      // 227.11.22.33
  EXPECT_EQ(Field(f, 34, 2), 0u);                    // source port 0
  EXPECT_EQ(Field(f, 36, 2), 1234u);
  // The UDP length field counts its own 8-byte header as well as the payload, giving 1324.
  EXPECT_EQ(Field(f, 38, 2), 8u + 1316);
  EXPECT_EQ(f[42], 0x47);                            // TS right after UDP (no RTP)
  // The low four bits of a TS packet's fourth byte are its continuity counter. The seventh packet
  // starts 6 * 188 bytes into the payload and must carry 6.
  EXPECT_EQ(f[42 + 188 * 6 + 3] & 0x0F, 6);
  EXPECT_FALSE(m_Transmit->IsRestamping());
  EXPECT_FALSE(m_Transmit->IsOutputDirty());
}

TEST_F(MpegIpTransmitTest, LastEth1IsLinkedAndNoneIsReportedOnce) {
  {
    LogCapture log("kestrel.transmit.mpegip.");
    AddAdapter(kEth0, "eth0", "10.0.0.61");
    Build();
    EXPECT_EQ(m_Transmit->GetLinkedOutput(), nullptr);
    EXPECT_EQ(log.Count("no adapter named \"eth1\""), 1u);
    Send(7);  // goes nowhere, harmlessly
    EXPECT_EQ(m_Recorders[kEth0]->frames.load(), 0u);
  }
  // The first transmitter goes before more rows are added, so the second half tests what a new one
  // picks at its own start-up.
  m_Transmit.reset();
  AddAdapter(".2.0.0.0.0.1", "eth1", "192.168.1.5");
  AddAdapter(".2.0.0.0.0.2", "eth1", "192.168.1.6");
  Build();
  // With two rows of the same name the later one wins, and the source address has to come from
  // that same row.
  EXPECT_EQ(m_Transmit->GetLinkedOutput(), m_Recorders[".2.0.0.0.0.2"]);
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceIp.GetIp(), "192.168.1.6");
  Send(7);
  EXPECT_EQ(m_Recorders[".2.0.0.0.0.1"]->frames.load(), 0u);
  EXPECT_EQ(m_Recorders[".2.0.0.0.0.2"]->frames.load(), 1u);
}

TEST_F(MpegIpTransmitTest, OutputStatesRelinkAndAClosedOutputIsForgotten) {
  AddAdapter(kEth1, "eth1", "192.168.1.5");
  Build();
  RecordingNetOutput* out = m_Recorders[kEth1];
  out->Raise(Vireo::NetOutputIf::ConfigStateConfiguring);
  Send(7);
  EXPECT_EQ(out->frames.load(), 0u) << "nothing is handed in while being configured";
  // A link-up re-binds the output, which reports configuring then configured.
  m_Engine.UpdateVar("networkconnectorLinkStatus", Talon::COid(kEth1), "2", false, Talon::CParam(Talon::PARAM_OBJECT), true);
  Send(7);
  // One frame, not two: the seven packets sent while the output was being configured were dropped,
  // not queued for later.
  EXPECT_EQ(out->frames.load(), 1u);
  out->Raise(Vireo::NetOutputIf::ConfigStateClosed);
  EXPECT_EQ(m_Transmit->GetLinkedOutput(), nullptr);
  // Closing ended the subscription, so this state cannot bring the link back and the frame count
  // stays at 1.
  out->Raise(Vireo::NetOutputIf::ConfigStateConfigured);  // no longer listened to
  Send(7);
  EXPECT_EQ(out->frames.load(), 1u);
  // SetNic links it again.
  m_Transmit->HandleVars("mpegiptxNic", Talon::COid(0), Talon::CParam(std::string(kEth1)));
  Send(7);
  EXPECT_EQ(out->frames.load(), 2u);
}

TEST_F(MpegIpTransmitTest, OnlyEth1sAddressChangeReappliesTheConfiguration) {
  AddAdapter(kEth0, "eth0", "10.0.0.61");
  AddAdapter(kEth1, "eth1", "192.168.1.5");
  Build();
  // The other adapter changes first, while eth1 still has its old address, so a reaction to the
  // wrong row would show in the next check.
  SetAddress(kEth0, "10.0.0.62");
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceIp.GetIp(), "192.168.1.5");
  SetAddress(kEth1, "192.168.1.7");
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceIp.GetIp(), "192.168.1.7");
  // Not dirty means that the new address was already applied, without a ResetOutput from the test.
  EXPECT_FALSE(m_Transmit->IsOutputDirty());
  Send(7);
  ASSERT_EQ(m_Recorders[kEth1]->Kept().size(), 1u);
  EXPECT_EQ(Field(m_Recorders[kEth1]->Kept()[0], 14 + 12, 4), 0xC0A80107u);
  // Text that is no IPv4 address gives 0.0.0.0.
  SetAddress(kEth1, "fe80::1");
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceIp.GetIp(), "0.0.0.0");
}

TEST_F(MpegIpTransmitTest, BytesAreCountedForMulticastAndForAKnownUnicastReceiverOnly) {
  AddAdapter(kEth1, "eth1", "192.168.1.5");
  Build();
  // The resolver answers with an empty MAC, so a unicast receiver stays unknown until the test
  // itself calls UpdateMacAddress.
  m_Transmit->GetReceiverMonitor().SetResolver([](const XP::CIpAddress&, const std::string&) { return XP::CMacAddress(); });
  // Applies the destination, then empties the calculator so that bytes from an earlier case cannot
  // count. At 27 MHz, 27000 ticks are one millisecond: the sends run from 0 to 99 ms and the rate
  // is read at 100 ms.
  auto counted = [&](const char* destination) {
    m_Transmit->SetDestinationIpAddress(XP::CIpAddress(destination));
    m_Transmit->ResetOutput(false);
    m_Transmit->GetBitrateCalculator().Reset();
    const unsigned long long now = XP::Time::GetTicks27M();
    for (int i = 0; i < 100; ++i) Send(7, now + i * 27000);
    return m_Transmit->GetBitrateCalculator().CalculateBitrate(now + 100 * 27000) > 0;
  };
  struct Case {
    const char* destination;
    IpStreamMode_e mode;
    bool monitor;
    bool counted;
  };
  const Case cases[] = {
      {"227.11.22.33", IP_STREAM_MODE_MULTICAST, false, true},
      {"10.0.0.9", IP_STREAM_MODE_UNICAST, true, false},  // receiver not known yet
      {"240.0.0.0", IP_STREAM_MODE_UNICAST, false, false},  // neither: no monitor, never counted
      {"255.255.255.255", IP_STREAM_MODE_UNICAST, false, false},
  };
  for (const Case& c : cases) {
    // Has to run before the two checks below, because calling counted is what sets the destination
    // they depend on.
    EXPECT_EQ(counted(c.destination), c.counted) << c.destination;
    EXPECT_EQ(m_Transmit->GetIpMode(), c.mode) << c.destination;
    EXPECT_EQ(m_Transmit->GetReceiverMonitor().IsRunning(), c.monitor) << c.destination;
  }
  // The receiver found: its MAC becomes the destination and bytes count.
  m_Transmit->SetDestinationIpAddress(XP::CIpAddress("10.0.0.9"));
  m_Transmit->UpdateMacAddress(XP::CMacAddress("001122334466"));
  EXPECT_EQ(m_Transmit->GetReceiverState(), 1);
  EXPECT_EQ(m_Transmit->GetEncapConfig().destinationMac.ToString(true), "00:11:22:33:44:66");
  m_Transmit->GetBitrateCalculator().Reset();
  const unsigned long long now = XP::Time::GetTicks27M();
  for (int i = 0; i < 100; ++i) Send(7, now + i * 27000);
  EXPECT_GT(m_Transmit->GetBitrateCalculator().CalculateBitrate(now + 100 * 27000), 0u);
  // Lost: no longer counted.
  m_Transmit->UpdateMacAddress(XP::CMacAddress());
  // The state moves from 1 with a known MAC to 2 once an empty one is reported.
  EXPECT_EQ(m_Transmit->GetReceiverState(), 2);
}

TEST_F(MpegIpTransmitTest, FecFieldsFollowTheMode) {
  Build(false);
  // The expected fields are the values in effect after the step, which can differ from the value
  // just written.
  struct Step {
    const char* what;
    int value;
    bool on;
    int rows, columns;
  };
  // Rows written in mode 2 are remembered and apply in mode 3; other modes change nothing.
  const Step steps[] = {
      {"cols", 5, false, 0, 0}, {"mode", 2, true, 0, 5},  {"rows", 4, true, 0, 5}, {"mode", 3, true, 4, 5},
      {"mode", 7, true, 4, 5},  {"rows", 6, true, 4, 5},  {"mode", 3, true, 6, 5}, {"mode", 1, false, 0, 0},
      {"cols", 9, false, 0, 0}, {"mode", 2, true, 0, 9},
  };
  // The steps build on each other, so their order matters. Mode 7 leaves 4 by 5 in place, and rows
  // 6 written then stays hidden until mode 3 is set again, giving 6 by 5. Columns 9 written while
  // FEC is off likewise appears at the next mode 2.
  for (const Step& s : steps) {
    if (std::string(s.what) == "mode")
      m_Transmit->SetFecTransmissionMode(static_cast<FecTransmission_e>(s.value));
    else if (std::string(s.what) == "rows")
      m_Transmit->SetFecRows(static_cast<unsigned char>(s.value));
    else
      m_Transmit->SetFecCols(static_cast<unsigned char>(s.value));
    const Vireo::EncapConfig_t c = m_Transmit->GetEncapConfig();
    EXPECT_EQ(c.fecEnabled, s.on) << s.what << " " << s.value;
    EXPECT_EQ(c.fecRows, s.rows) << s.what << " " << s.value;
    EXPECT_EQ(c.fecColumns, s.columns) << s.what << " " << s.value;
  }
}

TEST_F(MpegIpTransmitTest, JitterShapesAndImpairmentSettingsWaitForTheNextReset) {
  Build(false);
  const std::pair<int, Vireo::NetTimeImpairer::Shape_e> shapes[] = {
      {0, Vireo::NetTimeImpairer::ShapeSine},   {1, Vireo::NetTimeImpairer::ShapeSquare},
      {2, Vireo::NetTimeImpairer::ShapeTriangle}, {3, Vireo::NetTimeImpairer::ShapeSine},
      {4, Vireo::NetTimeImpairer::ShapeSine},   {1000, Vireo::NetTimeImpairer::ShapeSine}};
  // Values without a shape of their own, here 3, 4 and 1000, fall back to sine.
  for (const auto& s : shapes) {
    m_Transmit->SetJitterShape(static_cast<JitterShape_e>(s.first));
    EXPECT_EQ(m_Transmit->GetJitterConfig().shape, s.second) << s.first;
  }
  m_Transmit->ResetOutput(true);
  m_Transmit->SetJitterAmplitude(7);
  m_Transmit->SetPacketDropState(ENABLE_ENABLED);
  // The getters below already return the new values while the output is still dirty, so they show
  // what is set and not what has been applied.
  EXPECT_TRUE(m_Transmit->IsOutputDirty());
  EXPECT_EQ(m_Transmit->GetJitterConfig().secondAmplitude, 7u);
  EXPECT_TRUE(m_Transmit->GetDropConfig().enabled);
  m_Transmit->ResetOutput(false);
  EXPECT_FALSE(m_Transmit->IsOutputDirty());
}

TEST_F(MpegIpTransmitTest, UnknownAddressModesAreLoggedAndChangeNothing) {
  AddAdapter(kEth1, "eth1", "192.168.1.5");
  Build();
  LogCapture log("kestrel.transmit.mpegip.");
  m_Transmit->SetSourceIp(XP::CIpAddress("10.9.9.9"));  // manual address kept, mode is automatic
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceIp.GetIp(), "192.168.1.5");
  m_Transmit->SetSourceIpMode(static_cast<ModeAutoManual_e>(5));
  m_Transmit->SetSourceMacMode(static_cast<ModeAutoManual_e>(0));
  EXPECT_TRUE(log.Has("Unknown Ip Mode 5"));
  EXPECT_TRUE(log.Has("Unknown Mac Mode 0"));
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceIp.GetIp(), "192.168.1.5");
  m_Transmit->SetSourceIpMode(MODE_MANUAL_PORT);
  // The manual address given at the start was kept through the refused mode and comes into use
  // with the switch to manual.
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceIp.GetIp(), "10.9.9.9");
  m_Transmit->SetSourceMacMode(MODE_AUTO);
  EXPECT_EQ(m_Transmit->GetEncapConfig().sourceMac.ToString(true), "02:AA:BB:CC:DD:EE");
  // Packets without a bit rate are refused by the stamping path.
  m_Transmit->SendPacket(Vireo::TsPacket());
  EXPECT_TRUE(log.Has("Packet was attempted to be sent with zero bitrate."));
}

}  // namespace
