// The CDP and line-21 generators: byte-exact CDPs, slot order per output rate, padding,
// sequence numbers, bounds and short payloads.
#include "CaptionTestUtil.h"
#include "CcAdpGenerator.h"
#include "VbiGenerator.h"
#include "talon/CServerDataEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace CaptionTest;

namespace {

// Feeds hand-built caption packets to the two generators and compares what comes out with literal
// bytes. A test first sets the codec info, since the generators drop or ignore captions until they
// have a usable rate or height. It then saves packets, which fill queues per field and for 708,
// and pulls one output frame at a time, which drains them. Each fixture owns a fresh engine and
// generator, so sequence numbers and queues start anew in each test.
Vireo::VideoCodecInfo_t Rate(uint32_t num, uint32_t den, uint32_t height = 0) {
  Vireo::VideoCodecInfo_t info;
  info.height = height;
  info.frameRateNumerator = num;
  info.frameRateDenominator = den;
  return info;
}

// Runs inside the fixtures' initializer lists: m_status is declared between the engine and the
// generator, so the group exists before the generator is constructed.
bool StatusGroup(Talon::CServerDataEngine& engine) {
  return engine.CreateGroup("AncStatus", Talon::COid(0), nullptr).Success();
}

const Vireo::VideoCodecInfo_t k2997 = Rate(30000, 1001, 480);
const Vireo::VideoCodecInfo_t k2398 = Rate(24000, 1001, 1080);

class CdpTest : public ::testing::Test {
 protected:
  CdpTest() : m_engine(""), m_status(StatusGroup(m_engine)), m_gen(m_engine) {}
  void Rates(const Vireo::VideoCodecInfo_t& in, const Vireo::VideoCodecInfo_t& out) {
    m_gen.SetVideoInputCodecInfo(in);
    m_gen.SetVideoOutputCodecInfo(out);
  }
  // The frame's CDP bytes; empty when the frame has none.
  Bytes Cdp() {
    Vireo::AdpContainer c;
    m_gen.GetAdpContainner(c);
    // The container holds one packet even when there is no CDP; a dataCount of 0 marks that case.
    EXPECT_EQ(1u, c.GetAncPackets().size());
    const Vireo::AncPacket_t& p = c.GetAncPackets()[0];
    if (p.dataCount == 0) return Bytes();
    EXPECT_EQ(0x61, p.did);
    EXPECT_EQ(0x01, p.sdid);
    EXPECT_EQ(p.dataCount, p.data.GetSize());
    return FromSlice(p.data);
  }
  std::string Var(const char* label) {
    Talon::CRet r = m_engine.GetVar(Talon::DB_AUTH_USER, label, Talon::COid(0), true);
    return r.Success() ? r.Val().ToString("") : "<absent>";
  }

  Talon::CServerDataEngine m_engine;
  bool m_status;
  CcAdpGenerator m_gen;
};

TEST_F(CdpTest, QueuedConstructsGoOutByteExactWithTheSequenceInHeaderAndFooter) {
  Rates(k2997, k2997);
  // 0x0102 is 258, so these frames use sequence numbers 0 to 257 and the CDP checked below carries
  // 258, with different high and low bytes that would expose a swap.
  for (int i = 0; i < 0x0102; ++i) {
    m_gen.SaveCcData(Packet(Payload({0xFC, 0x80, 0x80})));
    ASSERT_FALSE(Cdp().empty());
  }
  m_gen.SaveCcData(Packet(Payload({0xFC, 0x94, 0x2C, 0xFE, 0x41, 0x42})));
  // The length 0x49 is 73: 9 bytes up to the first construct, 20 constructs of 3 bytes and a
  // 4-byte footer. Field 2 had no data, so its slot holds the 0x80 0x80 filler, and 17 nulls
  // follow the one 708 construct.
  const Bytes expected = Cat({{0x96, 0x69, 0x49, 0x4F, 0x43, 0x01, 0x02, 0x72, 0xF4, 0xFC, 0x94, 0x2C, 0xFD, 0x80,
                               0x80, 0xFE, 0x41, 0x42},
                              Repeat({0xFA, 0x00, 0x00}, 17),
                              {0x74, 0x01, 0x02, 0x72}});
  EXPECT_EQ(expected, Cdp());
  EXPECT_EQ("20", Var("CcAdpCCInCount"));
  EXPECT_EQ("20", Var("CcAdpCCOutCount"));
  EXPECT_EQ("4", Var("CcAdpInFrameRate"));
  EXPECT_EQ("4", Var("CcAdpOutFrameRate"));
}

TEST_F(CdpTest, LengthAndFieldOrderFollowTheOutputRate) {
  struct Case {
    Vireo::VideoCodecInfo_t out;
    unsigned length;
    std::vector<Bytes> headers;  // 608 slot headers of two CDPs in a row
  } cases[] = {
      {Rate(60000, 1001), 43, {{0xFC}, {0xFD}}},
      {Rate(30000, 1001), 73, {{0xFC, 0xFD}, {0xFC, 0xFD}}},
      {Rate(24000, 1001), 88, {{0xFC, 0xFD, 0xFC}, {0xFC, 0xFD, 0xFC}}},
      {Rate(25, 1), 85, {{}, {}}},
      {Rate(50, 1), 49, {{}, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    Rates(k2997, c.out);
    // Four packets give four pairs per field, just enough for the 23.98 case, where two CDPs take
    // two field-1 pairs each.
    for (int i = 0; i < 4; ++i) m_gen.SaveCcData(Packet(Payload({0xFC, 0x11, 0x11, 0xFD, 0x22, 0x22})));
    for (const Bytes& headers : c.headers) {
      const Bytes cdp = Cdp();
      ASSERT_EQ(c.length, cdp.size());
      EXPECT_EQ(c.length, cdp[2]);
      // 13 bytes surround the constructs, so a length of 43 gives (43 - 13) / 3 = 10 constructs
      // and a count byte of 0xEA.
      EXPECT_EQ(0xE0 + (c.length - 13) / 3, cdp[8]);
      EXPECT_EQ(cdp[5], cdp[c.length - 3]);
      EXPECT_EQ(cdp[6], cdp[c.length - 2]);
      // The last byte is a checksum that brings the sum of the whole CDP to 0 modulo 256.
      uint8_t sum = 0;
      for (uint8_t b : cdp) sum = uint8_t(sum + b);
      EXPECT_EQ(0, sum);
      for (size_t s = 0; s < headers.size(); ++s) {
        // The header tells the slot's field, and the data bytes below prove that the pair came
        // from that field's queue.
        EXPECT_EQ(headers[s], cdp[9 + 3 * s]) << "slot " << s;
        EXPECT_EQ(headers[s] == 0xFC ? 0x11 : 0x22, cdp[10 + 3 * s]);
      }
    }
  }
}

TEST_F(CdpTest, PacketIsPaddedToOneInputFrameOf708) {
  Rates(k2997, k2997);
  Bytes constructs = {0xFC, 0x94, 0x2C, 0xFD, 0x15, 0x15};
  for (uint8_t i = 0; i < 5; ++i) constructs.insert(constructs.end(), {0xFE, i, i});
  constructs.insert(constructs.end(), {0xF8, 0x01, 0x01, 0xFA, 0x00, 0x00});  // not valid: dropped
  EXPECT_EQ(CcAdpGenerator::CcFieldIds_e(0), m_gen.SaveCcData(Packet(Payload(constructs))));
  unsigned f1, f2, c708;
  m_gen.QueueDepths(f1, f2, c708);
  EXPECT_EQ(1u, f1);
  EXPECT_EQ(1u, f2);
  // 20 constructs per frame at 29.97 less two 608 slots leave 18 for 708: the five sent here plus
  // 13 nulls.
  EXPECT_EQ(18u, c708);
  const Bytes cdp = Cdp();
  // The 708 part starts at byte 15, after 9 header bytes and two 608 slots; its five constructs
  // end at 30, and the 13 nulls end at 69, where the footer starts.
  for (uint8_t i = 0; i < 5; ++i) EXPECT_EQ((Bytes{0xFE, i, i}), Bytes(&cdp[15 + 3 * i], &cdp[18 + 3 * i]));
  EXPECT_EQ(Repeat({0xFA, 0x00, 0x00}, 13), Bytes(&cdp[30], &cdp[69]));
  // A field-2 construct first decides the returned field.
  EXPECT_EQ(CcAdpGenerator::CcFieldIds_e(1), m_gen.SaveCcData(Packet(Payload({0xFD, 0x80, 0x80}))));
}

TEST_F(CdpTest, SequenceWrapsAndOnlyField2StillBuildsACdp) {
  Rates(k2997, k2997);
  // Runs through the full 16-bit range, 0 to 65535, so that the next CDP must start again at 0.
  for (unsigned i = 0; i < 65536; ++i) {
    m_gen.SaveCcData(Packet(Payload({0xFD, 0x01, 0x02})));
    const Bytes cdp = Cdp();
    ASSERT_EQ(73u, cdp.size());
    ASSERT_EQ(i, unsigned(cdp[5] << 8 | cdp[6]));
  }
  m_gen.SaveCcData(Packet(Payload({0xFD, 0x01, 0x02})));
  const Bytes cdp = Cdp();
  EXPECT_EQ(0, cdp[5] << 8 | cdp[6]);
  // The field-1 slot comes first even without data of its own, filled with 0x80 0x80.
  EXPECT_EQ((Bytes{0xFC, 0x80, 0x80, 0xFD, 0x01, 0x02}), Bytes(&cdp[9], &cdp[15]));
}

TEST_F(CdpTest, NoCdpWhileIdleOrEmptyAndARateChangeEmptiesTheQueues) {
  EXPECT_TRUE(Cdp().empty());  // both rates 0 at start
  EXPECT_EQ("0", Var("CcAdpInFrameRate"));
  m_gen.ReceiveCcPacket(Packet(Payload({0xFC, 0x94, 0x2C})));
  unsigned f1, f2, c708;
  m_gen.QueueDepths(f1, f2, c708);
  // With no rate set, ReceiveCcPacket queues nothing, not even padding.
  EXPECT_EQ(0u, f1 + f2 + c708);
  Rates(k2997, k2997);
  EXPECT_TRUE(Cdp().empty());  // queues empty: no CDP, the sequence stays
  m_gen.ReceiveCcPacket(Packet(Payload({0xFC, 0x94, 0x2C})));
  // The packet just received was queued for 29.97; if it survived the rate change, the next call
  // would return a CDP.
  m_gen.SetVideoOutputCodecInfo(Rate(25, 1));
  EXPECT_TRUE(Cdp().empty());
  m_gen.SaveCcData(Packet(Payload({0xFC, 0x94, 0x2C})));
  EXPECT_EQ(0, Cdp()[5]);  // 25 Hz: 708 padding only, sequence from 0
  m_gen.SetVideoOutputCodecInfo(Rate(29, 1));  // not a rate: idle again
  EXPECT_TRUE(Cdp().empty());
}

TEST_F(CdpTest, QueuesHoldAtTheirBoundWhenTheInputOutrunsTheOutput) {
  Rates(k2997, k2398);
  unsigned f1, f2, c708, deepest = 0;
  for (int frame = 0; frame < 2000; ++frame) {
    m_gen.SaveCcData(Packet(Payload({0xFC, 0x94, 0x2C, 0xFD, 0x15, 0x15, 0xFE, 0x41, 0x42})));
    m_gen.QueueDepths(f1, f2, c708);
    ASSERT_LE(c708, 256u);
    deepest = std::max(deepest, c708);
    // Five inputs queue 5 * 18 = 90 constructs of 708 while four CDPs at 23.98 take 4 * 22 = 88.
    // The surplus of 2 per round adds up to 800 over 400 rounds, far past the bound of 256.
    if (frame % 5 != 4) Cdp();  // 4 output frames per 5 input frames
  }
  EXPECT_EQ(256u, deepest);
  EXPECT_GT(m_gen.Dropped(), 0u);
}

TEST_F(CdpTest, ShortPayloadGivesTheWholeConstructsItHolds) {
  Rates(k2997, k2997);
  // cc_count 10, three whole constructs and two stray bytes.
  Bytes p = Payload({0xFE, 1, 1, 0xFE, 2, 2, 0xFE, 3, 3, 0xFE, 4}, 10);
  m_gen.SaveCcData(Packet(p));
  unsigned f1, f2, c708;
  m_gen.QueueDepths(f1, f2, c708);
  EXPECT_EQ(18u, c708);  // three read, fifteen nulls
  const Bytes cdp = Cdp();
  // Byte 21 is the third 708 construct, 15 + 2 * 3, so the stray 0xFE 0x04 must have given way to
  // a null.
  EXPECT_EQ((Bytes{0xFE, 3, 3, 0xFA, 0, 0}), Bytes(&cdp[21], &cdp[27]));
  // Cuts of 0, 5 and 6 bytes end before the first construct at byte 7; the test only needs the
  // calls to return.
  for (size_t n : {0, 5, 6}) {  // no cc_data block at all
    Bytes cut(p.begin(), p.begin() + n);
    m_gen.SaveCcData(Packet(cut));
  }
}

class VbiTest : public ::testing::Test {
 protected:
  VbiTest() : m_engine(""), m_status(StatusGroup(m_engine)), m_gen(m_engine) {}
  Talon::CServerDataEngine m_engine;
  bool m_status;
  VbiGenerator m_gen;
};

TEST_F(VbiTest, OnePairPerFieldPerFrameOn480Lines) {
  m_gen.SetVideoOutputCodecInfo(k2997);
  EXPECT_EQ("480", m_engine.GetVar(Talon::DB_AUTH_USER, "VbiFrameHeight", Talon::COid(0), true).Val().ToString(""));
  m_gen.ReceiveCcPacket(Packet(Payload({0xFC, 0x94, 0x2C, 0xF8, 0x11, 0x11, 0xFE, 0x41, 0x42})));
  VbiGenerator::VbiDataForFrame_t record;
  ASSERT_TRUE(m_gen.GetVbiDataForFrame(record));
  // Two 8-byte halves, one per field, with multi-byte values in little-endian order: field 2's
  // line reads 0x1C 0x01, which is 284. The construct with header 0xF8 is left out, so field 2
  // gets filler.
  const Bytes expected = {0x00, 0x00, 0x94, 0x2C, 0x15, 0x00, 0x00, 0x00, 0x01, 0x00, 0x80, 0x80, 0x1C, 0x01, 0x00, 0x00};
  Bytes raw(16);
  std::memcpy(raw.data(), &record, 16);
  EXPECT_EQ(expected, raw);
  EXPECT_FALSE(m_gen.GetVbiDataForFrame(record));
}

TEST_F(VbiTest, OtherHeightsDropPacketsAndAChangeEmptiesTheQueues) {
  m_gen.SetVideoOutputCodecInfo(k2997);
  m_gen.ReceiveCcPacket(Packet(Payload({0xFD, 0x94, 0x2C})));
  // Must drop the pair queued at 480 lines, while the packet received afterwards is turned away by
  // the height of 1080.
  m_gen.SetVideoOutputCodecInfo(k2398);
  VbiGenerator::VbiDataForFrame_t record;
  EXPECT_FALSE(m_gen.GetVbiDataForFrame(record));
  m_gen.ReceiveCcPacket(Packet(Payload({0xFD, 0x94, 0x2C})));
  EXPECT_FALSE(m_gen.GetVbiDataForFrame(record));
}

TEST_F(VbiTest, FieldQueuesAreBounded) {
  m_gen.SetVideoOutputCodecInfo(k2997);
  // No frame is pulled in between, so 1000 pairs per field press against the bound of 256.
  for (int i = 0; i < 1000; ++i) m_gen.SaveCcData(Packet(Payload({0xFC, 0x94, 0x2C, 0xFD, 0x15, 0x15})));
  unsigned f1, f2;
  m_gen.QueueDepths(f1, f2);
  EXPECT_EQ(256u, f1);
  EXPECT_EQ(256u, f2);
}

TEST(VbiFrameLine, FieldTwoLinesPerRaster) {
  struct Case {
    // Field 2 adds a fixed offset per raster: 263 at 480 lines, 313 at 576 and 563 at 1080. Field
    // 1 and a height of 720 leave the line as it is.
    unsigned line, field, height, expected;
  } cases[] = {{21, 1, 480, 284}, {21, 1, 576, 334}, {21, 1, 1080, 584}, {21, 0, 480, 21}, {21, 1, 720, 21}};
  for (const Case& c : cases) {
    const VbiGenerator::CcFieldIds_e field = VbiGenerator::CcFieldIds_e(c.field);
    EXPECT_EQ(c.expected, VbiGenerator::GetFrameLine(c.line, field, c.height)) << c.height;
  }
}

}  // namespace
