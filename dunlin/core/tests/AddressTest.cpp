#include "CIpAddress.h"
#include "CIpV6Address.h"
#include "CMacAddress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

TEST(IpAddress, ParsesDottedText) {
  struct Case {
    const char* text;
    bool ok;
    const char* result;
  } cases[] = {
      {"10.0.0.72", true, "10.0.0.72"},     {"255.255.255.255", true, "255.255.255.255"},
      {"0.0.0.0", true, "0.0.0.0"},         {" 10.0.0.1x", true, "10.0.0.1"},
      {"010.001.000.009", true, "10.1.0.9"}, {"10.0.0.256", false, "0.0.0.0"},
      {"10.0.0", false, "0.0.0.0"},         {"", false, "0.0.0.0"},
      {"a.b.c.d", false, "0.0.0.0"},        {"-1.0.0.0", false, "0.0.0.0"},
      // Numbers beyond 32 bits must not wrap into range.
      {"4294967297.0.0.1", false, "0.0.0.0"}, {"10.0.0.4294967306", false, "0.0.0.0"},
      // Each number begins with a digit: no sign, however large the negative number.
      {"-18446744073709551615.0.0.1", false, "0.0.0.0"}, {"10.0.0.-255", false, "0.0.0.0"},
      {"+10.0.0.1", false, "0.0.0.0"}, {"10. 0.0.1", false, "0.0.0.0"},
      {"10.0.0.1.5", true, "10.0.0.1"}, {"\t10.0.0.0000000001", true, "10.0.0.1"},
  };
  for (const auto& c : cases) {
    XP::CIpAddress ip(0xC0A80001u);
    EXPECT_EQ(ip.SetIp(c.text), c.ok) << c.text;
    EXPECT_EQ(ip.GetIp(false), c.result) << c.text;
  }
  XP::CIpAddress ip("192.168.1.5");
  EXPECT_EQ(ip.GetIp(true), "192.168.001.005");
  EXPECT_EQ(ip.GetIpInt(), 0xC0A80105u);
  // The first octet is the highest byte: 227, 11, 22, 33 are E3, 0B, 16, 21.
  EXPECT_EQ(XP::CIpAddress("227.11.22.33").GetIpInt(), 0xE30B1621u);
  ip = std::string("1.2.3.4");
  EXPECT_EQ(static_cast<std::string>(ip), "1.2.3.4");
  ip = 0x0A000001u;
  std::ostringstream out;
  out << ip;
  EXPECT_EQ(out.str(), "10.0.0.1");
}

TEST(IpAddress, NetworksAndClasses) {
  const XP::CIpAddress ip("192.168.37.95");
  // The prefix length is the number of leading one bits in the mask, and the host bits are
  // cleared: 95 & 0 gives the final .0.
  EXPECT_EQ(ip.GetCidrNotation(XP::CIpAddress("255.255.255.0")), "192.168.37.0/24");
  EXPECT_EQ(ip.GetCidrNotation(XP::CIpAddress("255.0.255.0")), "192.168.37.95");
  EXPECT_EQ(ip.GetCidrNotation(XP::CIpAddress("0.0.0.0")), "0.0.0.0/0");
  EXPECT_EQ(ip.GetCidrNotation(XP::CIpAddress("255.255.255.255")), "192.168.37.95/32");
  EXPECT_EQ(ip.GetBroadcastAddress(XP::CIpAddress("255.255.255.0")).GetIp(), "192.168.37.255");

  struct Case {
    const char* text;
    bool unicast, multicast, netmask;
  } cases[] = {
      {"0.0.0.0", true, false, true},           {"127.0.0.1", true, false, false},
      {"223.255.255.255", true, false, false},  {"224.0.0.0", false, true, true}, 
      {"239.255.255.255", false, true, false},  {"240.0.0.1", false, false, false},
      {"255.255.255.0", false, false, true},    {"255.255.255.255", false, false, true},
      {"255.0.255.0", false, false, false},     {"128.0.0.0", true, false, true},
  };
  for (const auto& c : cases) {
    const XP::CIpAddress a(c.text);
    EXPECT_EQ(a.IsUnicast(), c.unicast) << c.text;
    EXPECT_EQ(a.IsMulticast(), c.multicast) << c.text;
    EXPECT_EQ(a.IsNetmask(), c.netmask) << c.text;
  }
}

TEST(IpAddress, CountsAndCompares) {
  XP::CIpAddress top(XP::CIpAddress::MaxIpAddress);
  EXPECT_EQ((++top).GetIp(), "0.0.0.0");
  XP::CIpAddress bottom(XP::CIpAddress::MinIpAddress);
  XP::CIpAddress before = bottom--;
  EXPECT_EQ(before.GetIp(), "0.0.0.0");
  EXPECT_EQ(bottom.GetIp(), "255.255.255.255");
  // The order is that of the whole number, 0x0A0000FF below 0x0A000100, although the last octet
  // alone would say the opposite.
  EXPECT_TRUE(XP::CIpAddress("10.0.0.255") < XP::CIpAddress("10.0.1.0"));
  EXPECT_TRUE(XP::CIpAddress("200.0.0.0") > XP::CIpAddress("10.0.0.0"));
  EXPECT_TRUE(XP::CIpAddress("1.2.3.4") == XP::CIpAddress(1, 2, 3, 4));
  EXPECT_TRUE(XP::CIpAddress("1.2.3.4") != XP::CIpAddress(1, 2, 3, 5));
  XP::CIpAddress a(1, 2, 3, 4);
  EXPECT_EQ(a[3], 4);
  EXPECT_EQ(a[9], 1);  // out of range reads byte 0
  a[9] = 7;            // and writes byte 0
  EXPECT_EQ(a.GetIp(), "7.2.3.4");
}

TEST(IpV6Address, TextPrefixesAndOrder) {
  XP::CIpV6Address a;
  EXPECT_TRUE(a.SetIp("2001:db8::1"));
  EXPECT_EQ(a.GetIp(false), "2001:db8::1");
  EXPECT_EQ(a.GetIp(true), "2001:0db8:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(a.GetCidrNotation(32), "2001:db8::/32");
  EXPECT_EQ(a.GetCidrNotation(0), "::/0");
  EXPECT_EQ(a.GetCidrNotation(128), "2001:db8::1/128");
  EXPECT_EQ(a.GetCidrNotation(129), "");
  EXPECT_EQ(a.GetCidrNotation(-1), "");
  // 36 bits are four whole bytes and the upper half of the fifth, so ff becomes f0 there and
  // everything after it becomes zero.
  EXPECT_EQ(XP::CIpV6Address("2001:db8:ffff::").GetCidrNotation(36), "2001:db8:f000::/36");
  EXPECT_EQ(a.GetSubnetPrefixAddress(16).GetIp(), "2001::");
  EXPECT_FALSE(a.GetSubnetPrefixAddress(200).IsValid());

  EXPECT_TRUE(a.SetIp(""));
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(a.SetIp("2001:db8::zz"));
  EXPECT_FALSE(a.IsValid());
  EXPECT_FALSE(a.SetIp("1.2.3.4"));

  // The first byte decides, 02 against 01. Comparing little-endian words would let the second
  // byte, ff against 00, reverse the result.
  EXPECT_TRUE(XP::CIpV6Address("0200::") > XP::CIpV6Address("01ff:ffff::"));
  EXPECT_TRUE(XP::CIpV6Address("01ff:ffff::") < XP::CIpV6Address("0200::"));
  EXPECT_TRUE(XP::CIpV6Address("::1") <= XP::CIpV6Address("::1"));
  EXPECT_TRUE(XP::CIpV6Address("ff02::1").IsMulticast());
  EXPECT_FALSE(XP::CIpV6Address("ff02::1").IsUnicast());
  EXPECT_TRUE(XP::CIpV6Address("fe80::1").IsUnicast());
}

TEST(IpV6Address, Slices) {
  unsigned char raw[16] = {0x20, 0x01, 0x0d, 0xb8};
  raw[15] = 1;
  XP::CIpV6Address a(XP::CSlice<unsigned char>(raw, 16));
  EXPECT_EQ(a.GetIp(), "2001:db8::1");
  // A slice must hold all 16 bytes. The short one is refused and also discards the valid address
  // the object held.
  EXPECT_FALSE(a.SetIp(XP::CSlice<unsigned char>(raw, 15)));
  EXPECT_FALSE(a.IsValid());
  // The last two groups, ffff and 0001, fill bytes 12 to 15 as FF FF 00 01.
  a = "::ffff:1";
  XP::CSlice<unsigned char> out(16);
  EXPECT_TRUE(a.FillIp(out));
  EXPECT_EQ(out[14], 0x00);
  EXPECT_EQ(out[15], 0x01);
  EXPECT_EQ(out[13], 0xFF);
  XP::CSlice<unsigned char> small(8);
  EXPECT_FALSE(a.FillIp(small));
  EXPECT_EQ(a[15], 1);
  EXPECT_EQ(a[16], a[0]);
}

TEST(MacAddress, ParsesTwelveHexDigitsOrRefuses) {
  struct Case {
    const char* text;
    bool ok;
    const char* result;  // after a refusal the previous value stays
  } cases[] = {
      {"0:1:2:a:b:c", true, "00:01:02:0A:0B:0C"},
      {"A0B1C2D3E4F5", true, "A0:B1:C2:D3:E4:F5"},
      {"a0:b1:c2:d3:e4:f5", true, "A0:B1:C2:D3:E4:F5"},
      {"00-11-22-33-44-55", false, "11:22:33:44:55:66"},
      {"0011223344", false, "11:22:33:44:55:66"},
      {"00112233445566", false, "11:22:33:44:55:66"},
      {"GG1122334455", false, "11:22:33:44:55:66"},  // not read as 00
      {"00:11:22:33:44:5x", false, "11:22:33:44:55:66"},
      {"0:1:2:a:b:g", false, "11:22:33:44:55:66"},
      {" 01122334455", false, "11:22:33:44:55:66"},
      {"", false, "11:22:33:44:55:66"},
  };
  // Accepted are twelve hex digits in a row or six colon-separated groups, where a single digit is
  // enough. " 01122334455" has the right length but is refused for its blank.
  for (const auto& c : cases) {
    XP::CMacAddress mac("112233445566");
    EXPECT_EQ(mac.Set(c.text), c.ok) << c.text;
    EXPECT_EQ(mac.ToString(true), c.result) << c.text;
  }
  EXPECT_EQ(XP::CMacAddress("001122aabbcc").ToString(false), "001122AABBCC");
  EXPECT_EQ(static_cast<std::string>(XP::CMacAddress("0:1:2:3:4:5")), "00:01:02:03:04:05");
}

TEST(MacAddress, NumbersCountingAndIndex) {
  XP::CMacAddress mac("FF:FF:FF:FF:FF:FF");
  EXPECT_EQ(mac.ToUInt64(), 0xFFFFFFFFFFFFull);
  // Counting is modulo 2^48, so the carry out of the top octet is dropped. The resulting all-zero
  // address counts as invalid.
  ++mac;
  EXPECT_EQ(mac.ToString(), "00:00:00:00:00:00");
  EXPECT_FALSE(mac.IsValid());
  mac--;
  EXPECT_EQ(mac.ToString(), "FF:FF:FF:FF:FF:FF");
  // Only the low 48 bits are kept; the leading 0x1234 is dropped.
  XP::CMacAddress from(0x123456789ABCDEF0ull);
  EXPECT_EQ(from.ToString(), "56:78:9A:BC:DE:F0");
  EXPECT_EQ(static_cast<unsigned long long>(from), 0x56789ABCDEF0ull);
  EXPECT_EQ(from[0], 0x56);
  from[5] = 0x01;
  EXPECT_EQ(from.GetMacInt(), 0x56789ABCDE01ull);
  EXPECT_TRUE(from != mac);
  EXPECT_TRUE(XP::CMacAddress("000000000001").IsValid());
}

TEST(MacAddressDeathTest, IndexAboveFiveEndsTheProcess) {
  XP::CMacAddress mac;
  // Unlike the IP classes, which fall back to byte 0, a bad index aborts here. The pattern is the
  // assertion's text, so this needs a build with assertions enabled.
  EXPECT_DEATH(mac[6], "index < OCTET_COUNT");
}

}  // namespace
