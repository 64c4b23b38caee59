// The PES header parser over hand-built packets (its states, special payloads and error
// lines) and over the video PES starts of streams made by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/StringQueueAppender.hh>

#include <cstring>
#include <fstream>
#include <sstream>

#include "PesParser.h"
#include "TsTestUtil.h"

namespace {

using VireoTest::Bytes;

// A packet of PID 0x100 with the payload; shorter payloads sit behind an adaptation field.
Vireo::TsPacket Packet(bool unitStart, const Bytes& payload) {
  Bytes p = {0x47, static_cast<uint8_t>(unitStart ? 0x41 : 0x01), 0x00};
  if (payload.size() >= 184) {
    p.push_back(0x10);
  } else {
    p.push_back(0x30);
    p.push_back(static_cast<uint8_t>(183 - payload.size()));
    if (payload.size() < 183)
      p.push_back(0x00);
    p.resize(188 - payload.size(), 0xFF);
  }
  p.insert(p.end(), payload.begin(), payload.begin() + std::min<size_t>(payload.size(), 188 - p.size()));
  return VireoTest::RawPacket(p);
}

// The five bytes of a time stamp with its 4-bit prefix.
Bytes Stamp(uint8_t prefix, uint64_t v) {
  return {static_cast<uint8_t>((prefix << 4) | ((v >> 29) & 0x0E) | 1), static_cast<uint8_t>(v >> 22),
          static_cast<uint8_t>(((v >> 14) & 0xFE) | 1), static_cast<uint8_t>(v >> 7),
          static_cast<uint8_t>(((v << 1) & 0xFE) | 1)};
}

Bytes PesHeader(uint8_t flags, uint8_t headerLength, const Bytes& stamps) {
  const uint8_t head[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, static_cast<uint8_t>(flags << 6), headerLength};
  // Sized once and filled in place: GCC 12's optimiser misjudges an insert into a growing
  // vector (a false -Warray-bounds in Release builds).
  Bytes h(sizeof head + stamps.size());
  std::copy(stamps.begin(), stamps.end(), std::copy(head, head + sizeof head, h.begin()));
  return h;
}

class PesParserTest : public testing::Test {
 protected:
  PesParserTest() : appender(new log4cpp::StringQueueAppender("pes")) {
    log4cpp::PatternLayout* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%m");
    appender->setLayout(layout);
    log4cpp::Category::getInstance("kestrel.PesParser").addAppender(appender);
  }
  ~PesParserTest() override { log4cpp::Category::getInstance("kestrel.PesParser").removeAppender(appender); }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (; !appender->getQueue().empty(); appender->popMessage())
      lines.push_back(appender->getQueue().front());
    return lines;
  }
  log4cpp::StringQueueAppender* appender;
};

TEST_F(PesParserTest, HeadersAndTheirTimeStamps) {
  const uint64_t pts = 0x1ABCDEF01ull, dts = 0x0FEDCBA98ull;
  struct Case {
    const char* what;
    Bytes payload;
    bool hasPts, hasDts;
    uint32_t state;
  } cases[] = {
      {"PTS only, length 5", PesHeader(2, 5, Stamp(2, pts)), true, false, 21},
      {"PTS and DTS, length 10", PesHeader(3, 10, [&] { Bytes b = Stamp(3, pts), d = Stamp(1, dts); b.insert(b.end(), d.begin(), d.end()); return b; }()), true, true, 21},
      {"forbidden flags 1", PesHeader(1, 0, {}), false, false, 21},
      {"no stamps, header data skipped", PesHeader(0, 3, {0xFF, 0xFF, 0xFF}), false, false, 21},
      {"no stamps, header data beyond the packet", PesHeader(0, 3, {0xFF}), false, false, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PesParser parser;
    parser.PutTsPacket(Packet(true, c.payload));
    EXPECT_EQ(parser.HasPts(), c.hasPts);
    EXPECT_EQ(parser.HasDts(), c.hasDts);
    EXPECT_EQ(parser.GetState(), c.state);
    if (c.hasPts) {
      EXPECT_EQ(parser.GetPts(), static_cast<int64_t>(pts));
    }
    if (c.hasDts) {
      EXPECT_EQ(parser.GetDts(), static_cast<int64_t>(dts));
    }
  }
  // Header data longer than the stamps: the rest is skipped, across packets.
  Bytes both = Stamp(3, pts), d = Stamp(1, dts);
  both.insert(both.end(), d.begin(), d.end());
  Bytes header = PesHeader(3, 13, both);
  header.insert(header.end(), {0xFF, 0xFF});
  PesParser parser;
  parser.PutTsPacket(Packet(true, header));
  EXPECT_EQ(parser.GetState(), 20u);
  parser.PutTsPacket(Packet(false, {0xFF, 0x00, 0x00}));
  EXPECT_EQ(parser.GetState(), 21u);
  EXPECT_TRUE(parser.HasDts());
  EXPECT_EQ(parser.GetDts(), static_cast<int64_t>(dts));
  EXPECT_TRUE(Lines().empty());
}

TEST_F(PesParserTest, HeaderSplitAcrossPackets) {
  Bytes header = PesHeader(2, 5, Stamp(2, 90000));
  PesParser parser;
  parser.PutTsPacket(Packet(true, Bytes(header.begin(), header.begin() + 6)));  // up to PES_packet_length
  EXPECT_EQ(parser.GetState(), 7u);
  EXPECT_FALSE(parser.HasPts());
  parser.PutTsPacket(Packet(false, Bytes(header.begin() + 6, header.end())));
  EXPECT_TRUE(parser.HasPts());
  EXPECT_EQ(parser.GetPts(), 90000);
  EXPECT_EQ(parser.GetState(), 21u);
}

TEST_F(PesParserTest, PrivateStampsSpliceSectionsAndErrors) {
  // A full payload FF 64 00 0E 4D 4D, two bytes, then 80 00 00 01: a sign-extended stamp.
  Bytes privateStamp(184, 0x00);
  const uint8_t head[] = {0xFF, 0x64, 0x00, 0x0E, 0x4D, 0x4D, 0x12, 0x34, 0x80, 0x00, 0x00, 0x01};
  std::memcpy(privateStamp.data(), head, sizeof head);
  PesParser parser;
  parser.PutTsPacket(Packet(true, PesHeader(3, 10, [] { Bytes b = Stamp(3, 10), d = Stamp(1, 5); b.insert(b.end(), d.begin(), d.end()); return b; }())));
  parser.PutTsPacket(Packet(true, privateStamp));
  EXPECT_TRUE(parser.HasPts());
  EXPECT_EQ(parser.GetPts(), -2147483647);
  EXPECT_TRUE(parser.HasDts());  // left as it was
  EXPECT_EQ(parser.GetDts(), 5);
  EXPECT_EQ(parser.GetState(), 21u);

  // An SCTE-35 section behind a pointer field of 0: no PTS, the DTS flag untouched.
  parser.PutTsPacket(Packet(true, {0x00, 0xFC, 0x30, 0x11}));
  EXPECT_FALSE(parser.HasPts());
  EXPECT_TRUE(parser.HasDts());
  EXPECT_EQ(parser.GetState(), 21u);
  EXPECT_TRUE(Lines().empty());

  // A payload led by FF that is not the private packet fails the start code.
  Bytes notPrivate = privateStamp;
  notPrivate[5] = 0x4E;
  parser.PutTsPacket(Packet(true, notPrivate));
  EXPECT_EQ(parser.GetState(), 0u);
  EXPECT_EQ(Lines(), std::vector<std::string>{"PesParser:: COLLECT_STATE_SC1 BAD"});
  parser.PutTsPacket(Packet(false, {0x00}));
  EXPECT_EQ(Lines(), std::vector<std::string>{"PesParser:: No PUSI"});
  parser.PutTsPacket(Packet(true, {0x00, 0x07}));
  parser.PutTsPacket(Packet(true, {0x00, 0x00, 0x02}));
  EXPECT_EQ(Lines(), (std::vector<std::string>{"PesParser:: COLLECT_STATE_SC2 BAD", "PesParser:: COLLECT_STATE_SC3 BAD"}));

  // A fresh parser given a packet without a unit start changes nothing.
  PesParser fresh;
  fresh.PutTsPacket(Packet(false, PesHeader(2, 5, Stamp(2, 1))));
  EXPECT_EQ(fresh.GetState(), 0u);
  EXPECT_FALSE(fresh.HasPts());
  EXPECT_EQ(Lines(), std::vector<std::string>{"PesParser:: No PUSI"});

  // A unit start with an adaptation field and no payload.
  Bytes adaptationOnly = {0x47, 0x41, 0x00, 0x20, 183};
  adaptationOnly.resize(188, 0xFF);
  fresh.PutTsPacket(VireoTest::RawPacket(adaptationOnly));
  EXPECT_EQ(fresh.GetState(), 1u);
  EXPECT_EQ(Lines(), std::vector<std::string>{"PesParser:: No Payload"});
}

// Each PES start of the first video PID, read by a fresh parser as the HLS input does,
// against ffprobe's time stamps of the same packets.
class PesParserStreamTest : public testing::TestWithParam<std::pair<const char*, uint16_t>> {};

TEST_P(PesParserStreamTest, TimeStampsEqualFfprobe) {
  const std::string base = std::string(VIREO_TEST_STREAMS_DIR) + "/" + GetParam().first;
  std::ifstream times(base + ".video-times.csv");
  if (!times)
    GTEST_SKIP() << "no " << base << ".video-times.csv (ffmpeg missing when the streams were made)";
  std::vector<std::pair<int64_t, int64_t>> expected;
  for (std::string line; std::getline(times, line);) {
    std::istringstream in(line);
    std::string pts, dts;
    std::getline(in, pts, ',');
    std::getline(in, dts, ',');
    expected.push_back(std::make_pair(std::stoll(pts), std::stoll(dts)));
  }
  std::vector<std::pair<int64_t, int64_t>> ours;
  for (const Vireo::TsPacket& p : VireoTest::ReadTsFile(base + ".ts")) {
    if (p.GetPid() != GetParam().second || !p.GetPayloadUnitStartIndicator())
      continue;
    PesParser parser;
    parser.PutTsPacket(p);
    ASSERT_TRUE(parser.HasPts());
    ours.push_back(std::make_pair(parser.GetPts(), parser.HasDts() ? parser.GetDts() : parser.GetPts()));
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ours, expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, PesParserStreamTest,
                         testing::Values(std::make_pair("single", uint16_t(0x100)),
                                         std::make_pair("three", uint16_t(0x201)),
                                         std::make_pair("latm", uint16_t(0x100))));

}  // namespace
