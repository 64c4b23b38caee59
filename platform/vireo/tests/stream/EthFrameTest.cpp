// Ethernet frames: header bytes with and without a VLAN tag, data growing within the buffer
// and never past it, accessors on short frames, IPv4 header access and the multicast MAC.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "TestSupport.h"
#include "sysenv/SysPath.h"

#include "vireo/EthFrame.h"
#include "vireo/IpPacket.h"
#include "vireo/NetAddress.h"

namespace {

// Copies a slice into a vector, so that EXPECT_EQ compares contents and prints the bytes when they
// differ.
std::vector<unsigned char> Bytes(const XP::CSlice<unsigned char>& s) {
  return std::vector<unsigned char>(s.GetBegin(), s.GetBegin() + s.GetSize());
}

TEST(EthFrameTest, HeaderWithAndWithoutVlan) {
  XP::CSlice<unsigned char> buffer(64);
  // The filler shows which bytes the setters leave alone: every 0xEE expected below must have
  // survived.
  for (unsigned int i = 0; i < buffer.GetSize(); ++i) buffer[i] = 0xEE;
  Vireo::EthFrame frame(buffer, 77);
  // 20 bytes of data are 14 of header and 6 of payload.
  ASSERT_TRUE(frame.SetDataSize(20));
  // Addresses are 48-bit numbers in the low part of a 64-bit one, and the highest byte goes out
  // first: 0x01005E0B1621 becomes 01 00 5E 0B 16 21.
  frame.SetDstAddress(0x01005E0B1621ull);
  frame.SetSrcAddress(0x0A0B0C0D0E0Full);
  frame.SetLengthType(0x0800);
  EXPECT_EQ((std::vector<unsigned char>{0x01, 0x00, 0x5E, 0x0B, 0x16, 0x21, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x08,
                                        0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}),
            Bytes(frame.GetData()));
  EXPECT_EQ(14u, frame.GetHeaderSize());
  EXPECT_EQ(6u, frame.GetPayload().GetSize());
  EXPECT_EQ(77u, frame.GetTimestamp());

  frame.SetVlanPresent(true);
  // Set again because the tag moves this field: it now lies at bytes 16 and 17, behind 81 00 00
  // 00. The data stays 20 bytes long, so the four tag bytes come out of the payload, which shrinks
  // from 6 to 2.
  frame.SetLengthType(0x0800);
  EXPECT_EQ((std::vector<unsigned char>{0x01, 0x00, 0x5E, 0x0B, 0x16, 0x21, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x81,
                                        0x00, 0x00, 0x00, 0x08, 0x00, 0xEE, 0xEE}),
            Bytes(frame.GetData()));
  EXPECT_EQ(18u, frame.GetHeaderSize());
  EXPECT_EQ(2u, frame.GetPayload().GetSize());
  // The getter looks behind the tag and does not return the tag's own 0x8100.
  EXPECT_EQ(0x0800u, frame.GetLengthType());
  EXPECT_EQ(0x01005E0B1621ull, frame.GetDstAddress());
}

TEST(EthFrameTest, DataGrowsWithinTheBufferNeverPastIt) {
  XP::CSlice<unsigned char> big(100);
  // The 40 bytes behind the slice belong to the same allocation, so the limit tested is that of
  // the slice, not of the memory.
  XP::CSlice<unsigned char> buffer = big.Subslice(0, 60);  // the frame's capacity: 60
  Vireo::EthFrame frame(buffer, 0);
  frame.SetDataSize(10);
  EXPECT_EQ(10u, frame.GetData().GetSize());
  // The view starts where the frame's data starts, so the frame keeps its buffer and capacity and
  // only the length changes.
  frame.SetData(XP::CSlice<unsigned char>(frame.GetData(), 0, 50));  // grow through a view
  EXPECT_EQ(50u, frame.GetData().GetSize());
  frame.SetData(XP::CSlice<unsigned char>(frame.GetData(), 0, 90));  // past the buffer: cut
  EXPECT_EQ(60u, frame.GetData().GetSize());
  // SetData cuts an excessive length, while SetDataSize refuses it and leaves the size as it was.
  EXPECT_FALSE(frame.SetDataSize(61));
  EXPECT_EQ(60u, frame.GetData().GetSize());
  EXPECT_EQ(60u, frame.GetCapacity());

  // A slice of another buffer becomes the frame's buffer.
  XP::CSlice<unsigned char> other(30);
  // The frame takes over the slice without copying: the data starts at the same address, and the
  // capacity drops from 60 to 30.
  frame.SetData(other);
  EXPECT_EQ(30u, frame.GetCapacity());
  EXPECT_EQ(other.GetBegin(), frame.GetData().GetBegin());

  // Short frames: empty payload, zero fields; setters write nothing past the buffer.
  XP::CSlice<unsigned char> tiny(8);
  Vireo::EthFrame shortFrame(tiny, 0);
  shortFrame.SetLengthType(0x0800);
  // The source address takes bytes 6 to 11, so only two of its bytes would fit into these 8. It
  // reads back as 0, not as a partial address.
  shortFrame.SetSrcAddress(0xFFFFFFFFFFFFull);
  EXPECT_EQ(0u, shortFrame.GetPayload().GetSize());
  EXPECT_EQ(0u, shortFrame.GetLengthType());
  EXPECT_EQ(0u, shortFrame.GetSrcAddress());
  // A frame without any buffer must also answer with an empty payload.
  EXPECT_EQ(0u, Vireo::EthFrame().GetPayload().GetSize());
}

TEST(EthFrameTest, IpPacketAddressesAndShortPackets) {
  // 0x45 means IP version 4 and a header of 5 words, 20 bytes. Byte 9 is the protocol, 17 for UDP;
  // the source address starts at byte 12 and the destination at byte 16. The checksum is left at
  // 0, which the accessors do not mind.
  unsigned char header[20] = {0x45, 0, 0, 20, 0, 0, 0x40, 0, 64, 17, 0, 0, 192, 168, 37, 95, 227, 11, 22, 33};
  Vireo::IpPacket ip{XP::CSlice<unsigned char>(header, 20)};
  EXPECT_EQ(XP::CIpAddress("227.11.22.33"), ip.GetDstAddress());
  EXPECT_EQ(XP::CIpAddress("192.168.37.95"), ip.GetSrcAddress());
  EXPECT_EQ(17u, ip.GetProtocol());
  Vireo::IpPacket cut{XP::CSlice<unsigned char>(header, 19)};
  EXPECT_EQ(XP::CIpAddress("0.0.0.0"), cut.GetDstAddress());
  Vireo::IpPacket empty{XP::CSlice<unsigned char>()};
  EXPECT_EQ(XP::CIpAddress("0.0.0.0"), empty.GetDstAddress());
}

TEST(EthFrameTest, MulticastMacAddresses) {
  struct Case {
    const char* ip;
    const char* mac;
  } cases[] = {
      {"227.11.22.33", "01:00:5E:0B:16:21"}, {"227.10.20.85", "01:00:5E:0A:14:55"},
      {"239.255.255.255", "01:00:5E:7F:FF:FF"}, {"224.0.0.1", "01:00:5E:00:00:01"},
      {"239.1.1.1", "01:00:5E:01:01:01"},     {"225.129.1.1", "01:00:5E:01:01:01"},  // top bit of octet 2 dropped
      {"192.168.1.1", "00:00:00:00:00:00"},   {"240.0.0.1", "00:00:00:00:00:00"},
      {"0.0.0.0", "00:00:00:00:00:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(std::string(c.mac), Vireo::GetMulticastMacAddress(XP::CIpAddress(c.ip)).ToString(true)) << c.ip;
}

}  // namespace

namespace {

TEST(EthFrameTest, NicMacAddressesComeFromTheRootsSysfs) {
  VireoStreamTest::TempDir dir;
  std::string previous = SysEnv::Root();
  for (const char* nic : {"eth0", "eth1"})
    std::filesystem::create_directories(dir.Path() + "/sys/class/net/" + nic);
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // it is read. The lower-case text comes back in upper case and without the newline.
  std::ofstream(dir.Path() + "/sys/class/net/eth1/address") << "02:4b:45:53:01:20\n";
  std::ofstream(dir.Path() + "/sys/class/net/eth0/address") << "not a mac\n";
  SysEnv::SetRoot(dir.Path());
  EXPECT_EQ("02:4B:45:53:01:20", Vireo::GetNicMacAddress("eth1").ToString(true));
  EXPECT_FALSE(Vireo::GetNicMacAddress("eth0").IsValid()) << "unreadable";
  EXPECT_FALSE(Vireo::GetNicMacAddress("eth7").IsValid()) << "absent";
  EXPECT_FALSE(Vireo::GetNicMacAddress("../eth1").IsValid()) << "not a plain name";
  // The root applies to the whole process, so it is put back for later tests. The checks above are
  // EXPECTs, which do not leave the test early and skip this.
  SysEnv::SetRoot(previous);
}

}  // namespace
