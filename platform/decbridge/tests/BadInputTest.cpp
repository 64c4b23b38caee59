// The stream reader given damaged input: what is wrong is dropped and counted, what is
// right is still read, and nothing is read outside what arrived.
#include <cstring>
#include <map>

#include "TestStreams.h"
#include "ts/TsAnalyzer.h"

namespace {

using DecBridge::TsAnalyzer;

class Counter : public TsAnalyzer::IListener {
 public:
  void OnVideoFrame(uint16_t pid, const DecBridge::FrameDone&, const DecBridge::VideoEsParser&) override { ++frames[pid]; }
  void OnAudioFrame(uint16_t pid, const DecBridge::FrameDone&, const DecBridge::AudioEsParser&) override { ++frames[pid]; }
  std::map<uint16_t, long> frames;
};

struct Reading {
  Counter counter;
  TsAnalyzer analyzer{&counter};
  explicit Reading(const std::vector<uint8_t>& ts) { analyzer.FeedPackets(ts.data(), ts.size()); }
  long Video() { return counter.frames[0x100]; }
  long Audio() { return counter.frames[0x101]; }
};

// The offset of the nth packet of a PID that starts a unit (n from 0); npos when none.
size_t NthUnitStart(const std::vector<uint8_t>& ts, uint16_t pid, int n) {
  for (size_t i = 0; i + 188 <= ts.size(); i += 188)
    if (TestStreams::PacketPid(&ts[i]) == pid && (ts[i + 1] & 0x40) && n-- == 0)
      return i;
  return std::string::npos;
}

size_t PayloadOffset(const uint8_t* p) { return (p[3] & 0x20) ? 5 + p[4] : 4; }

class BadInput : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_STREAM("mpeg2_576i");
    ts = TestStreams::Load("mpeg2_576i");
    Reading clean(ts);
    video = clean.Video();
    audio = clean.Audio();
    ASSERT_GT(video, 10);
  }
  std::vector<uint8_t> ts;
  long video = 0, audio = 0;
};

TEST_F(BadInput, GarbageBetweenPacketsIsSkipped) {
  std::vector<uint8_t> damaged;
  const uint8_t junk[] = {0x47, 0x00, 0x47, 0x13, 0x47, 0x47, 0x01, 0xFF, 0x47, 0x10, 0x00};
  for (size_t i = 0; i < ts.size(); i += 188) {
    if ((i / 188) % 40 == 39)
      damaged.insert(damaged.end(), junk, junk + sizeof junk);
    damaged.insert(damaged.end(), ts.begin() + static_cast<long>(i), ts.begin() + static_cast<long>(i + 188));
  }
  Reading run(damaged);
  EXPECT_EQ(run.Video(), video);
  EXPECT_EQ(run.Audio(), audio);
  EXPECT_GT(run.analyzer.Counters().resyncs, 0u);
  EXPECT_EQ(run.analyzer.Counters().continuityErrors, 0u);
}

TEST_F(BadInput, ALostPacketIsACountedContinuityError) {
  size_t at = NthUnitStart(ts, 0x100, 20) + 188;  // inside the 21st picture's PES
  ASSERT_EQ(TestStreams::PacketPid(&ts[at]), 0x100);
  ts.erase(ts.begin() + static_cast<long>(at), ts.begin() + static_cast<long>(at + 188));
  Reading run(ts);
  EXPECT_EQ(run.analyzer.Counters().continuityErrors, 1u);
  EXPECT_GE(run.Video(), video - 1);
  EXPECT_EQ(run.Audio(), audio);
}

TEST_F(BadInput, FlaggedPacketsAreCountedAndNotRead) {
  size_t at = NthUnitStart(ts, 0x101, 3);
  ts[at + 1] |= 0x80;
  Reading run(ts);
  EXPECT_EQ(run.analyzer.Counters().transportErrors, 1u);
  EXPECT_LT(run.Audio(), audio);
}

TEST_F(BadInput, SectionsWithABadCrcOrLengthAreDroppedAndCounted) {
  // The first PAT fails its CRC, the second claims more bytes than follow, the third is
  // longer than a PSI section may be; later ones are whole.
  size_t first = NthUnitStart(ts, 0, 0), second = NthUnitStart(ts, 0, 1), third = NthUnitStart(ts, 0, 2);
  ts[first + 5 + 4] ^= 0x01;                 // transport_stream_id
  ts[second + 5 + 2] = 0xF0;                 // section_length 0x0F0 past the packet's end... 
  ts[second + 5 + 1] = (ts[second + 5 + 1] & 0xF0) | 0x03;  // ... 0x3F0 bytes
  ts[third + 5 + 1] = (ts[third + 5 + 1] & 0xF0) | 0x0F;    // 0xF.. : above 1021
  Reading run(ts);
  EXPECT_EQ(run.analyzer.Counters().crcErrors, 1u);
  EXPECT_EQ(run.analyzer.Counters().lengthErrors, 2u);
  // The programs are known from the first whole PAT on.
  ASSERT_EQ(run.analyzer.Programs().size(), 1u);
  EXPECT_GT(run.Video(), 0);
}

TEST_F(BadInput, AVideoHeaderOfSizeZeroKeepsTheLastGoodValues) {
  // The second sequence header says 0 x 0.
  int seen = 0;
  for (size_t i = 0; i + 188 <= ts.size() && seen < 2; i += 188) {
    if (TestStreams::PacketPid(&ts[i]) != 0x100)
      continue;
    for (size_t k = PayloadOffset(&ts[i]); k + 7 < 188; ++k) {
      uint8_t* b = &ts[i + k];
      if (b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3 && ++seen == 2) {
        b[4] = 0;
        b[5] &= 0x00;
        b[6] = 0;
        break;
      }
    }
  }
  ASSERT_EQ(seen, 2);
  Reading run(ts);
  const DecBridge::VideoEsParser* v = run.analyzer.Video(0x100);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->BadHeaders(), 1u);
  EXPECT_EQ(v->Header().width, 720u);
  EXPECT_EQ(v->Header().height, 576u);
  EXPECT_EQ(run.Video(), video);
}

TEST_F(BadInput, APesHeaderRunningPastItsPacketIsIgnored) {
  size_t at = NthUnitStart(ts, 0x100, 10);
  size_t pes = at + PayloadOffset(&ts[at]);
  ASSERT_EQ(ts[pes + 2], 1);
  ts[pes + 8] = 250;  // PES_header_data_length beyond the packet
  Reading run(ts);
  EXPECT_EQ(run.analyzer.Counters().pesHeaderErrors, 1u);
  EXPECT_LT(run.Video(), video);
  EXPECT_GE(run.Video(), video - 2);
}

TEST_F(BadInput, TruncatedAndRandomInputReadsNothingOutside) {
  // Bounds are what this checks, under the sanitizers: every prefix length of the first
  // packets, and pseudo-random packets with a sync byte.
  for (size_t n = 0; n < 188 * 4; n += 7) {
    TsAnalyzer analyzer;
    analyzer.FeedPackets(ts.data(), n);
  }
  TsAnalyzer analyzer;
  analyzer.FeedPackets(ts.data(), 188 * 60);  // programs known
  uint32_t x = 12345;
  std::vector<uint8_t> noise(188 * 200);
  for (size_t i = 0; i < noise.size(); ++i) {
    x = x * 1103515245u + 12345u;
    noise[i] = static_cast<uint8_t>(x >> 16);
  }
  for (size_t i = 0; i < noise.size(); i += 188) {
    noise[i] = 0x47;
    noise[i + 1] = (noise[i + 1] & 0xE0) | (i % 3 == 0 ? 0x01 : 0x00);  // PIDs 0x100/0x101 and 0
  }
  analyzer.FeedPackets(noise.data(), noise.size());
  AV_STREAM_INFO_S info;
  analyzer.FillStreamInfo(info);
  EXPECT_LE(info.u32VideoCount, 8u);
}

}  // namespace
