// Reading datagram payloads: plain TS, RTP with CSRCs, extension and padding, and the bad
// datagrams that must be dropped or have their tail counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "vireo/IpPayloadReceive.h"

namespace {

// Builds datagrams in memory and compares what Parse reports about them: the kind, where the
// packets start, how many there are and how many bytes are left over. Ts and Rtp make the input,
// and each table row pairs one datagram with its expected result. A last datagram checks the
// header fields, which the table leaves out.
typedef Vireo::IpPayloadReceive R;

// Everything but the sync byte 0x47 at each packet's start is 0xAA, the tail included, so no sync
// byte turns up out of place.
std::vector<uint8_t> Ts(unsigned int packets, unsigned int tail = 0) {
  std::vector<uint8_t> d(packets * 188 + tail, 0xAA);
  for (unsigned int i = 0; i < packets; ++i) d[i * 188] = 0x47;
  return d;
}

// The caller gives the whole first header byte: version in the top two bits, 0x20 for padding,
// 0x10 for an extension, the CSRC count in the low four. 0x82 is thus version 2 with two CSRCs,
// whose 8 bytes come in extra.
std::vector<uint8_t> Rtp(uint8_t first, uint16_t seq, std::vector<uint8_t> extra, const std::vector<uint8_t>& ts,
                         unsigned int padding = 0) {
  const uint8_t head[] = {first, 33, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 1, 0, 0xDE, 0xAD, 0xBE, 0xEF};
  // Sized once and filled in place: GCC 12's optimiser misjudges inserts into a growing
  // vector (a false -Warray-bounds in Release builds).
  std::vector<uint8_t> d(sizeof head + extra.size() + ts.size() + padding, 0);
  auto at = std::copy(head, head + sizeof head, d.begin());
  at = std::copy(extra.begin(), extra.end(), at);
  std::copy(ts.begin(), ts.end(), at);
  // RTP keeps the padding length in the datagram's last byte and counts that byte in it.
  if (padding > 0) d.back() = uint8_t(padding);
  return d;
}

TEST(IpPayloadReceiveTest, DatagramTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    bool ok;
    R::PayloadKind_e kind;
    // The offset is the RTP header's length: 12 bytes, plus 4 for each CSRC, or plus 4 and the
    // extension's words. Counting stops at the first packet without a sync byte, so the
    // out-of-step row leaves 2 x 188 = 376 bytes.
    unsigned int offset, packets, leftover;
  } cases[] = {
      {"plain 7", Ts(7), true, R::PayloadUdp, 0, 7, 0},
      {"plain with a tail", Ts(2, 100), true, R::PayloadUdp, 0, 2, 100},
      {"plain, second packet out of step", [] { auto d = Ts(3); d[188] = 0x00; return d; }(), true, R::PayloadUdp, 0, 1,
       376},
      {"rtp 7", Rtp(0x80, 1, {}, Ts(7)), true, R::PayloadRtp, 12, 7, 0},
      {"rtp 2 csrcs", Rtp(0x82, 1, std::vector<uint8_t>(8, 0), Ts(1)), true, R::PayloadRtp, 20, 1, 0},
      {"rtp extension", Rtp(0x90, 1, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4}, Ts(1)), true, R::PayloadRtp, 20, 1, 0},
      {"rtp padding", Rtp(0xA0, 1, {}, Ts(1), 4), true, R::PayloadRtp, 12, 1, 0},
      {"rtp csrcs past the end", Rtp(0x8F, 1, {}, std::vector<uint8_t>(10, 0x47)), false, R::PayloadNone, 0, 0, 0},
      {"rtp extension past the end", Rtp(0x90, 1, {0xBE, 0xDE, 0, 9}, std::vector<uint8_t>(20, 0x47)), false, R::PayloadNone, 0, 0, 0},
      {"rtp padding past the end", Rtp(0xA0, 1, {}, {0xFF}), false, R::PayloadNone, 0, 0, 0},
      {"rtp padding 0", Rtp(0xA0, 1, {}, {0, 0, 0, 0}), false, R::PayloadNone, 0, 0, 0},
      {"rtp version 1", Rtp(0x40, 1, {}, Ts(1)), false, R::PayloadNone, 0, 0, 0},
      {"neither", std::vector<uint8_t>(100, 0x12), false, R::PayloadNone, 0, 0, 0},
      {"short rtp", {0x80, 33, 0}, false, R::PayloadNone, 0, 0, 0},
  };
  for (const Case& c : cases) {
    R::Payload_t p;
    EXPECT_EQ(c.ok, R::Parse(c.datagram.data(), static_cast<unsigned int>(c.datagram.size()), p)) << c.name;
    EXPECT_EQ(c.kind, p.kind) << c.name;
    EXPECT_EQ(c.packets, p.packets) << c.name;
    // A refused datagram must still report PayloadNone and no packets; its offset and leftover are
    // not compared.
    if (c.ok) {
      EXPECT_EQ(c.offset, p.offset) << c.name;
      EXPECT_EQ(c.leftover, p.leftover) << c.name;
    }
  }
  R::Payload_t p;
  std::vector<uint8_t> rtp = Rtp(0x80, 0xABCD, {}, Ts(1));
  ASSERT_TRUE(R::Parse(rtp.data(), static_cast<unsigned int>(rtp.size()), p));
  EXPECT_EQ(0xABCD, p.sequence);
  // The header's timestamp bytes 0, 0, 1, 0 read high byte first.
  EXPECT_EQ(256u, p.timestamp);
  EXPECT_EQ(0xDEADBEEFu, p.ssrc);
}

}  // namespace
