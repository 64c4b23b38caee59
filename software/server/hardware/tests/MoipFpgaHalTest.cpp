/*
 * Runs the MoIP register layer against a recorded register window and checks which registers it
 * touches, with what values and in what order. A read would appear in the log as an "R" line, so a
 * list of writes alone also proves that nothing was read. Clear empties the log but keeps the
 * register values, so later steps can depend on earlier ones.
 */
#include "MoipFpgaHal.h"
#include "RecordingMemAdapter.h"

#include <functional>
#include <gtest/gtest.h>

using Seq = std::vector<std::string>;

class MoipFpgaHalTest : public ::testing::Test {
 protected:
  MoipFpgaHalTest() : hal(mem) {}
  RecordingMemAdapter mem;
  MoipFpgaHal hal;
};

// An accepted call makes one write at its connector's base, 0x500 or 0x600, plus the offset: size
// on connector 1 logs "W 612 BEEF".
TEST_F(MoipFpgaHalTest, ReceiveSettersByConnector) {
  struct Case {
    const char* name;
    std::function<void(IpConnector_e)> call;
    unsigned int offset;
    unsigned int value;
  } cases[] = {
      {"state", [&](IpConnector_e n) { hal.SetRxState(n, true); }, 0x10, 1},
      {"bypass", [&](IpConnector_e n) { hal.SetRxBypass(n, false); }, 0x11, 0},
      {"size", [&](IpConnector_e n) { hal.SetRxBufferSize(n, 0xBEEF); }, 0x12, 0xBEEF},
      {"base", [&](IpConnector_e n) { hal.SetRxBaseAddress(n, 0x12345678); }, 0x13, 0x12345678},
      {"range", [&](IpConnector_e n) { hal.SetRxAddressRange(n, 77); }, 0x14, 77},
  };
  for (const Case& c : cases) {
    for (unsigned int nic : {0u, 1u}) {
      mem.Clear();
      c.call(static_cast<IpConnector_e>(nic));
      char line[32];
      std::snprintf(line, sizeof line, "W %X %X", (nic ? 0x600 : 0x500) + c.offset, c.value);
      EXPECT_EQ(mem.All(), Seq{line}) << c.name;
    }
    for (unsigned int nic : {2u, 3u, 7u}) {  // internal, invalid and beyond: nothing written
      mem.Clear();
      c.call(static_cast<IpConnector_e>(nic));
      EXPECT_TRUE(mem.All().empty()) << c.name << " " << nic;
    }
  }
}

TEST_F(MoipFpgaHalTest, DestinationFilterUsesTheStoredAddressAndPort) {
  hal.SetRxDestinationIp(IPCONNECTOR_ETH1, XP::CIpAddress("227.11.22.33"));
  EXPECT_EQ(mem.All(), (Seq{"W 620 0", "W 621 0", "W 622 0", "W 623 E30B1621", "W 620 1"}));
  mem.Clear();
  hal.SetRxDestinationPort(IPCONNECTOR_ETH0, 5000);
  EXPECT_EQ(mem.All(), (Seq{"W 520 0", "W 521 0", "W 522 1388", "W 523 E30B1621", "W 520 1"}));
  mem.Clear();
  // The address is kept even for a connector that writes nothing.
  hal.SetRxDestinationIp(IPCONNECTOR_INTERNAL, XP::CIpAddress("10.0.0.1"));
  EXPECT_TRUE(mem.All().empty());
  hal.SetRxDestinationPort(IPCONNECTOR_ETH0, 1234);
  EXPECT_EQ(mem.Value(0x523), 0x0A000001u);
  mem.Clear();
  // The source address goes to 0x523, the register that held the destination address; 0x522 is
  // left alone.
  hal.SetRxSourceIP(IPCONNECTOR_ETH0, XP::CIpAddress("192.168.1.2"));
  EXPECT_EQ(mem.All(), (Seq{"W 520 0", "W 521 100", "W 523 C0A80102", "W 520 1"}));
  mem.Clear();
  hal.SetRxSourcePort(IPCONNECTOR_ETH0, 1);
  hal.SetRxSourceMac(IPCONNECTOR_ETH0, XP::CMacAddress("00:11:22:33:44:55"));
  EXPECT_TRUE(mem.All().empty());
}

// The same six bytes are split in two ways. The receive side takes three and three, 00 1A 2B and
// 3C 4D 5E; the transmit side takes two and four, 00 1A and 2B 3C 4D 5E.
TEST_F(MoipFpgaHalTest, MacAddressLayouts) {
  XP::CMacAddress mac("00:1A:2B:3C:4D:5E");
  hal.SetNicMac(IPCONNECTOR_ETH0, mac);
  hal.SetHisiNicMac(mac);
  hal.SetRxFilterDestMac(mac);
  hal.SetTxSourceMac(IPCONNECTOR_INTERNAL, mac);
  hal.SetTxDestinationMac(IPCONNECTOR_ETH1, mac);
  EXPECT_EQ(mem.All(), (Seq{"W 501 1A2B", "W 502 3C4D5E", "W 601 1A2B", "W 602 3C4D5E", "W B20 1A2B", "W B21 3C4D5E",
                            "W 907 1A", "W 908 2B3C4D5E", "W 80B 1A", "W 80C 2B3C4D5E"}));
}

// The refused calls are part of the sequence, so a stray write from them would break the list.
// Packet length is stored as a code: 188 gives 0 and 204 gives 1.
TEST_F(MoipFpgaHalTest, TransmitSetters) {
  hal.SetTxState(IPCONNECTOR_ETH0, true);
  hal.SetTxTsPacketsPerIpPacket(IPCONNECTOR_ETH1, 7);
  hal.SetTxEncapsulationMode(IPCONNECTOR_INTERNAL, 2);
  hal.SetTxCustomedHeader(IPCONNECTOR_INTERNAL, false);
  hal.SetTxSourceIp(IPCONNECTOR_INTERNAL, XP::CIpAddress("192.168.37.95"));
  hal.SetTxSourcePort(IPCONNECTOR_INTERNAL, 1234);
  hal.SetTxDestinationIp(IPCONNECTOR_ETH0, XP::CIpAddress("227.10.20.85"));
  hal.SetTxDestinationPort(IPCONNECTOR_ETH0, 1234);
  hal.SetTxPacketLength(IPCONNECTOR_ETH0, 188);
  hal.SetTxPacketLength(IPCONNECTOR_ETH1, 204);
  hal.SetTxPacketLength(IPCONNECTOR_ETH0, 200);  // refused
  hal.SetHisiIp(XP::CIpAddress("192.168.37.98"));
  hal.SetTxState(IPCONNECTOR_INVALID, true);
  hal.SetTxState(static_cast<IpConnector_e>(9), true);
  EXPECT_EQ(mem.All(), (Seq{"W 700 1", "W 801 7", "W 902 2", "W 904 0", "W 905 C0A8255F", "W 906 4D2", "W 709 E30A1455",
                            "W 70A 4D2", "W 703 0", "W 803 1", "W 603 C0A82562"}));
}

TEST_F(MoipFpgaHalTest, FecFieldsAndRefusals) {
  mem.Preset(0x931, 0xFFFFFFF0);
  EXPECT_TRUE(hal.SetTxFecState(IPCONNECTOR_INTERNAL, IPFEC_3));
  EXPECT_EQ(mem.Value(0x931), 0xFFFFFFF3u);
  // Modes 1, 2 and 3 become the bits 0, 1 and 3; modes 0 and 4 return false and leave the preset
  // 0x100 as it was.
  struct Fec { int mode; bool ok; unsigned int bits; } modes[] = {{1, true, 0}, {2, true, 1}, {3, true, 3},
                                                                  {0, false, 0}, {4, false, 0}};
  for (const Fec& f : modes) {
    mem.Preset(0x731, 0x100);
    EXPECT_EQ(hal.SetTxFecState(IPCONNECTOR_ETH0, static_cast<IpFec_e>(f.mode)), f.ok);
    EXPECT_EQ(mem.Value(0x731), 0x100 | f.bits) << f.mode;
  }
  // The reset bit is inverted: DISABLED sets bit 0 (FE to FF) and ENABLED clears it. The values 3
  // and 0 are refused before the register is even read.
  mem.Preset(0x830, 0xFE);
  mem.Clear();
  EXPECT_FALSE(hal.SetTxFecReset(IPCONNECTOR_ETH1, static_cast<Enable_e>(3)));
  EXPECT_FALSE(hal.SetTxFecReset(IPCONNECTOR_ETH1, static_cast<Enable_e>(0)));
  EXPECT_TRUE(mem.All().empty());
  EXPECT_TRUE(hal.SetTxFecReset(IPCONNECTOR_ETH1, ENABLE_DISABLED));
  EXPECT_EQ(mem.Value(0x830), 0xFFu);
  EXPECT_TRUE(hal.SetTxFecReset(IPCONNECTOR_ETH1, ENABLE_ENABLED));
  EXPECT_EQ(mem.Value(0x830), 0xFEu);
  // The row count shares its word with other bits: 20 is 0x14, and with the preset 0xE0 kept the
  // result is 0xF4.
  mem.Preset(0x732, 0xE0);
  EXPECT_TRUE(hal.SetTxFecRows(IPCONNECTOR_ETH0, 20));
  EXPECT_EQ(mem.Value(0x732), 0xF4u);
  EXPECT_TRUE(hal.SetTxFecColumns(IPCONNECTOR_ETH0, 5));
  EXPECT_EQ(mem.Value(0x733), 5u);
  mem.Clear();
  EXPECT_FALSE(hal.SetTxFecRows(IPCONNECTOR_INVALID, 5));
  EXPECT_FALSE(hal.SetTxFecColumns(static_cast<IpConnector_e>(8), 5));
  EXPECT_FALSE(hal.SetTxFecState(IPCONNECTOR_INVALID, IPFEC_1));
  EXPECT_TRUE(hal.SetTxFecBlockAlignment(IPCONNECTOR_ETH0, ENABLE_ENABLED));
  EXPECT_TRUE(mem.All().empty());
}

TEST_F(MoipFpgaHalTest, ReceiveStatusReads) {
  // Raw 0 and 1 come back as 1 and 2, and raw 9 as 3. The internal connector also answers 3,
  // without a read.
  mem.Preset(0x532, 0);
  mem.Preset(0x632, 1);
  EXPECT_EQ(hal.GetRxEncapsulation(IPCONNECTOR_ETH0), 1u);
  EXPECT_EQ(hal.GetRxEncapsulation(IPCONNECTOR_ETH1), 2u);
  mem.Preset(0x532, 9);
  EXPECT_EQ(hal.GetRxEncapsulation(IPCONNECTOR_ETH0), 3u);
  mem.Clear();
  EXPECT_EQ(hal.GetRxEncapsulation(IPCONNECTOR_INTERNAL), 3u);
  EXPECT_TRUE(mem.All().empty());
  mem.Preset(0x634, 0x107);
  EXPECT_EQ(hal.GetRxPacketsPerFrame(IPCONNECTOR_ETH1), 7);
  for (unsigned int i = 0; i < 4; ++i) mem.Preset(0x671 + i, 10 + i);
  MoipFpgaHal::RtpCounters_t c = hal.GetRxRtpStatus(IPCONNECTOR_ETH1);
  EXPECT_EQ(c.outOfOrder, 10u);
  EXPECT_EQ(c.duplicate, 11u);
  EXPECT_EQ(c.lost, 12u);
  EXPECT_EQ(c.discontinuity, 13u);
  EXPECT_EQ(hal.GetRxRtpStatus(IPCONNECTOR_INTERNAL).lost, 0u);
  mem.Clear();
  hal.RxRtpCntReset(IPCONNECTOR_ETH0);
  // The reset is a pulse that leaves the register at 0.
  EXPECT_EQ(mem.All(), (Seq{"W 570 0", "W 570 1", "W 570 0"}));
}

// The port matters for INPUT_MPEGIP, where port 1 gives 0x01; HDMI and ZLTP with port 1 still give
// 0x00. The upper byte 0x55 must survive.
TEST_F(MoipFpgaHalTest, StreamIdMonitorAndBitrate) {
  struct Case { int input; int port; unsigned int id; } cases[] = {
      {INPUT_ASI, 0, 0x82}, {INPUT_8VSB, 0, 0x81}, {INPUT_MPEGIP, 1, 0x01}, {INPUT_MPEGIP, 0, 0x00},
      {INPUT_HDMI, 1, 0x00}, {INPUT_ZLTP, 1, 0x00}};
  for (const Case& c : cases) {
    mem.Preset(0xA31, 0x5500);
    EXPECT_TRUE(hal.SetTxStreamIdMonitor(static_cast<InputId_e>(c.input), static_cast<MoipFpgaHal::PortSelection_e>(c.port)));
    EXPECT_EQ(mem.Value(0xA31), 0x5500 | c.id) << c.input;
  }
  // Raw 2 comes back as 3008, 1504 times the register value.
  mem.Preset(0xA78, 2);
  EXPECT_EQ(hal.GetTxTsBitrate(), 3008u);
}
