// The layer's stream reading, fed from memory with streams made by ffmpeg and checked
// against ffprobe's account of the same files.
#include <cstring>
#include <map>

#include "TestStreams.h"
#include "ts/TsAnalyzer.h"

namespace {

using DecBridge::TsAnalyzer;
using nlohmann::json;
using TestStreams::Number;
using TestStreams::Text;

// Counts the frames completed per PID.
class Counter : public TsAnalyzer::IListener {
 public:
  // A PID seen for the first time starts at zero, so reading the count of a stream that completed
  // no frame gives 0.
  void OnVideoFrame(uint16_t pid, const DecBridge::FrameDone&, const DecBridge::VideoEsParser&) override { ++frames[pid]; }
  void OnAudioFrame(uint16_t pid, const DecBridge::FrameDone&, const DecBridge::AudioEsParser&) override { ++frames[pid]; }
  std::map<uint16_t, long> frames;
};

// Hands the stream over in pieces of 1316 bytes unless told otherwise, the last one shorter. The
// chunk must be a multiple of 188 or the whole stream, so that no packet is split between two
// calls.
void Feed(TsAnalyzer& analyzer, const std::vector<uint8_t>& ts, size_t chunk = 7 * 188) {
  for (size_t i = 0; i < ts.size(); i += chunk)
    analyzer.FeedPackets(ts.data() + i, std::min(chunk, ts.size() - i));
}

// Turns the profile number read from the stream into ffprobe's wording, so the two can be compared
// as text. The same number means different things per codec: 4 is "Main" for MPEG-2 and has no
// name here for HEVC.
std::string ProfileName(const std::string& codec, uint32_t profile) {
  if (codec == "mpeg2video") {
    switch (profile) {
    case 1: return "High";
    case 2: return "Spatially Scalable";
    case 3: return "SNR Scalable";
    case 4: return "Main";
    case 5: return "Simple";
    case 8: return "4:2:2";
    }
  } else if (codec == "h264") {
    switch (profile) {
    case 66: return "Constrained Baseline";  // ffmpeg's encoders set constraint_set1
    case 77: return "Main";  // 77 with constraint_set1 reads "Main" too
    case 100: return "High";
    case 110: return "High 10";
    }
  } else if (codec == "hevc") {
    switch (profile) {
    case 1: return "Main";
    case 2: return "Main 10";
    }
  }
  // Unlisted profiles leave their switch and end here as well as unknown codecs. The mark matches
  // no real profile name, so the comparison fails visibly.
  return "?";
}

// Builds ffprobe's pixel format name: 4:2:0 at 10 bits gives "yuv420p10le", at 8 bits plain
// "yuv420p". An unknown chroma or depth leaves a "?" in the text, which matches nothing.
std::string PixFmt(uint32_t chroma, uint32_t depth) {
  std::string s = chroma == DB_CHROMA_420 ? "yuv420p" : chroma == DB_CHROMA_422 ? "yuv422p" : chroma == DB_CHROMA_444 ? "yuv444p" : "?";
  return depth == DB_BIT_DEPTH_10 ? s + "10le" : depth == DB_BIT_DEPTH_8 ? s : s + "?";
}

// An audio parser decides by the format found in its frame header; without one (null for video)
// the stream type decides.
std::string CodecName(const TsAnalyzer::Stream& s, const DecBridge::AudioEsParser* a) {
  if (a) {
    switch (a->Header().format) {
    case DB_ACODEC_MPEG1:
    case DB_ACODEC_MPEG2: return "mp2";
    case DB_ACODEC_AAC: return "aac";
    case DB_ACODEC_AAC_LATM: return "aac_latm";
    case DB_ACODEC_AC3: return "ac3";
    case DB_ACODEC_EAC3: return "eac3";
    }
    return "?";
  }
  switch (s.type) {
  case Vireo::Program::STREAM_TYPE_MPEG2_VIDEO: return "mpeg2video";
  case Vireo::Program::STREAM_TYPE_H264: return "h264";
  case Vireo::Program::STREAM_TYPE_HEVC: return "hevc";
  default: return "?";
  }
}

// Only joins the numbers and divides nothing: 25 and 1 give "25/1", but 50 and 2 would give
// "50/2". The comparison therefore also demands that the parser reports the rate in lowest terms.
std::string Reduced(uint32_t num, uint32_t den) { return std::to_string(num) + "/" + std::to_string(den); }

// Everything the layer reports of a stream agrees with ffprobe.
void ExpectAsProbed(const std::string& name, const std::vector<uint8_t>& ts, const json& probe) {
  SCOPED_TRACE(name);
  Counter counter;
  TsAnalyzer analyzer(&counter);
  Feed(analyzer, ts);
  EXPECT_EQ(analyzer.Counters().continuityErrors, 0u);
  EXPECT_EQ(analyzer.Counters().crcErrors, 0u);

  const json& programs = probe.at("programs");
  // Fatal on a mismatch, because the loop below indexes both lists with the same i. It also
  // requires the programs in ffprobe's order.
  ASSERT_EQ(analyzer.Programs().size(), programs.size());
  for (size_t i = 0; i < programs.size(); ++i) {
    const TsAnalyzer::Program& p = analyzer.Programs()[i];
    EXPECT_EQ(p.number, programs[i].at("program_num").get<int>());
    EXPECT_EQ(p.pmtPid, programs[i].at("pmt_pid").get<int>());
    EXPECT_EQ(p.pcrPid, programs[i].at("pcr_pid").get<int>());
    // A program without tags is expected to have an empty name, not to be skipped. The test
    // without the SDT relies on this.
    std::string probed = programs[i].contains("tags") ? Text(programs[i]["tags"], "service_name") : "";
    EXPECT_EQ(analyzer.ServiceName(p.number), probed);
    ASSERT_EQ(p.streams.size(), programs[i].at("streams").size());
    for (size_t k = 0; k < p.streams.size(); ++k)
      EXPECT_EQ(p.streams[k].pid, TestStreams::PidOf(programs[i]["streams"][k]));
  }

  for (const json& s : probe.at("streams")) {
    uint16_t pid = TestStreams::PidOf(s);
    SCOPED_TRACE(pid);
    TsAnalyzer::Stream stream = analyzer.StreamOf(pid);
    const DecBridge::VideoEsParser* v = analyzer.Video(pid);
    const DecBridge::AudioEsParser* a = analyzer.Audio(pid);
    // The branches below take a missing video parser to mean that the audio one exists, so this
    // has to stop the function.
    ASSERT_TRUE(v || a);
    std::string codec = Text(s, "codec_name");
    EXPECT_EQ(CodecName(stream, a), codec);
    // A count missing from the probe reads as -1, which no frame count can stay below, so the
    // check fails instead of passing unnoticed.
    long packets = Number(s, "nb_read_packets");
    // A frame is known whole only when the next begins: the last may be missing.
    EXPECT_LE(counter.frames[pid], packets);
    EXPECT_GE(counter.frames[pid], packets - 1);
    if (v) {
      const DecBridge::VideoHeader& h = v->Header();
      ASSERT_TRUE(h.valid);
      EXPECT_EQ(static_cast<long>(h.width), Number(s, "width"));
      EXPECT_EQ(static_cast<long>(h.height), Number(s, "height"));
      std::string order = Text(s, "field_order");
      // Any field order other than "progressive", such as "tt", counts as interlaced; a missing
      // one counts as progressive.
      EXPECT_EQ(h.interlaced, !order.empty() && order != "progressive") << order;
      EXPECT_EQ(Reduced(h.rateNum, h.rateDen), Text(s, "r_frame_rate"));
      EXPECT_EQ(ProfileName(codec, h.profile), Text(s, "profile"));
      EXPECT_EQ(static_cast<long>(h.level), Number(s, "level"));
      EXPECT_EQ(PixFmt(h.chroma, h.bitDepth), Text(s, "pix_fmt"));
      std::string dar = Text(s, "display_aspect_ratio");
      EXPECT_EQ(std::to_string(h.aspectW) + ":" + std::to_string(h.aspectH), dar);
      EXPECT_EQ(v->BadHeaders(), 0u);
    } else {
      const DecBridge::AudioHeader& h = a->Header();
      ASSERT_TRUE(h.valid);
      EXPECT_EQ(static_cast<long>(h.sampleRate), Number(s, "sample_rate"));
      EXPECT_EQ(static_cast<long>(h.channels), Number(s, "channels"));
      long rate = Number(s, "bit_rate");  // ffprobe gives none for LATM
      // A rate stated by the audio header must match exactly. A measured one may be 5 % off, 6400
      // bit/s at 128000, and is not compared when the probe has no rate (-1).
      if (h.nominalBitRate) {
        EXPECT_EQ(static_cast<long>(h.nominalBitRate), rate);
      } else if (rate > 0) {
        EXPECT_NEAR(static_cast<double>(h.measuredBitRate), static_cast<double>(rate), rate * 0.05);
      }
    }
  }
}

class ProbedStream : public ::testing::TestWithParam<const char*> {};

TEST_P(ProbedStream, ReadsWhatFfprobeReads) {
  REQUIRE_STREAM(GetParam());
  ExpectAsProbed(GetParam(), TestStreams::Load(GetParam()), TestStreams::Probe(GetParam()));
}

// Each name becomes a test of its own, so one missing stream skips only its own case.
INSTANTIATE_TEST_SUITE_P(Streams, ProbedStream,
                         ::testing::Values("mpeg2_576i", "mpeg2_1080i", "h264_720p", "h264_1080i", "hevc_1080p",
                                           "programs9"));

TEST(StreamParser, WithoutSdtTheNamesAreEmpty) {
  REQUIRE_STREAM("h264_720p");
  // 0x11 is the PID that carries the SDT. Continuity counters run per PID, so taking out all of
  // one PID's packets leaves no gap in the others and the zero-error checks still hold.
  std::vector<uint8_t> ts = TestStreams::WithoutPid(TestStreams::Load("h264_720p"), 0x11);
  json probe = TestStreams::Probe("h264_720p");
  // The probe was made from the full file; without the tags it expects empty names, as the
  // stripped stream should give.
  for (json& p : probe["programs"])
    p.erase("tags");
  ExpectAsProbed("h264_720p without SDT", ts, probe);

  TsAnalyzer analyzer;
  Feed(analyzer, ts);
  AV_STREAM_INFO_S info;
  // The pattern makes sure that the empty name checked below was written by FillStreamInfo and is
  // not memory that happened to be zero.
  std::memset(&info, 0xAB, sizeof info);
  analyzer.FillStreamInfo(info);
  ASSERT_EQ(info.u32ProgramCount, 1u);
  EXPECT_EQ(info.astProgram[0].u16ServiceNumber, 1);
  EXPECT_EQ(info.astProgram[0].szServiceName[0], '\0');
}

// The analyzer itself keeps all nine programs; only the fixed arrays of the C structure stop at
// eight.
TEST(StreamParser, MoreThanEightProgramsAndStreamsFillEightEntries) {
  REQUIRE_STREAM("programs9");
  TsAnalyzer analyzer;
  Feed(analyzer, TestStreams::Load("programs9"));
  ASSERT_EQ(analyzer.Programs().size(), 9u);
  AV_STREAM_INFO_S info;
  analyzer.FillStreamInfo(info);
  EXPECT_EQ(info.u32ProgramCount, 8u);
  EXPECT_EQ(info.u32VideoCount, 8u);
  EXPECT_EQ(info.u32AudioCount, 0u);
  // A name longer than its field is cut with its terminator.
  const std::string longName = "Channel_1_with_a_service_name_much_longer_than_the_sixty_four_byte_field";
  // The name has 72 characters; 63 of them and the terminator fill the 64 bytes.
  EXPECT_EQ(std::string(info.astProgram[0].szServiceName), longName.substr(0, 63));
  EXPECT_EQ(strnlen(info.astProgram[0].szServiceName, 64), 63u);
  EXPECT_EQ(std::string(info.astProgram[7].szServiceName), "Channel_8");
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(info.astVideo[i].u32Pid, 0x100 + i);
    EXPECT_EQ(info.astVideo[i].u32FrameRateNum, 25u);
    EXPECT_EQ(info.astVideo[i].u32Codec, static_cast<uint32_t>(DB_VCODEC_MPEG2));
  }
  AV_SETTING_S first;
  ASSERT_TRUE(analyzer.FirstProgram(first));
  EXPECT_EQ(first.u16ServiceNumber, 1);
  EXPECT_EQ(first.u16VideoPid, 0x100);
  EXPECT_EQ(first.u16PcrPid, 0x100);
  EXPECT_EQ(first.u32VideoCodec, static_cast<uint32_t>(DB_VCODEC_MPEG2));
  // The same 72-character name has to end by index 33 here, earlier than in the stream info.
  EXPECT_EQ(first.szServiceName[33], '\0');
}

// Sums the bytes of the frames reported per PID.
class ByteCounter : public TsAnalyzer::IListener {
 public:
  void OnVideoFrame(uint16_t pid, const DecBridge::FrameDone& f, const DecBridge::VideoEsParser&) override { bytes[pid] += f.bytes; }
  void OnAudioFrame(uint16_t pid, const DecBridge::FrameDone& f, const DecBridge::AudioEsParser&) override { bytes[pid] += f.bytes; }
  std::map<uint16_t, uint64_t> bytes;
};

// Counts the payload bytes by taking the packets apart by hand, independently of the analyzer,
// then compares the sum with what the analyzer reports for three batch sizes.
TEST(StreamParser, TheDecoderBufferHoldsWhatIsNotYetAFrame) {
  // Every elementary-stream byte that arrived is either in a frame reported or still in
  // the decoder's buffer (the frame the next one has not yet closed), whatever the batches.
  REQUIRE_STREAM("mpeg2_1080i");
  std::vector<uint8_t> ts = TestStreams::Load("mpeg2_1080i");
  std::map<uint16_t, uint64_t> esBytes;
  for (size_t i = 0; i + 188 <= ts.size(); i += 188) {
    const uint8_t* p = &ts[i];
    uint16_t pid = TestStreams::PacketPid(p);
    // Bit 0x10 says that the packet has a payload; one with only an adaptation field adds no
    // stream bytes.
    if ((pid != 0x100 && pid != 0x101) || !(p[3] & 0x10))
      continue;
    // The payload follows the 4 header bytes, or the adaptation field with its length byte: a
    // length of 7 gives 5 + 7 = 12.
    size_t offset = (p[3] & 0x20) ? 5 + p[4] : 4;
    // A set start bit means that a PES header comes first: 9 fixed bytes, the last of which gives
    // the length of the rest. With offset 4 and 5 further bytes the data begins at 18, leaving 170
    // bytes. The header is taken to fit in this packet.
    if (p[1] & 0x40)
      offset += 9 + p[offset + 8];
    esBytes[pid] += 188 - offset;
  }
  // One packet at a time, seven as in the other tests, and the whole file at once.
  for (size_t chunk : {size_t(188), size_t(7 * 188), ts.size()}) {
    SCOPED_TRACE(chunk);
    ByteCounter counter;
    TsAnalyzer analyzer(&counter);
    Feed(analyzer, ts, chunk);
    uint32_t video = analyzer.Video(0x100)->PendingBytes();
    uint32_t audio = analyzer.Audio(0x101)->PendingBytes();
    // No picture follows the last one to close it, so an empty buffer here would mean that its
    // bytes were lost or reported early.
    EXPECT_GT(video, 0u);
    EXPECT_EQ(counter.bytes[0x100] + video, esBytes[0x100]);
    EXPECT_EQ(counter.bytes[0x101] + audio, esBytes[0x101]);
  }
}

// Checks against fixed values instead of the probe, so it also pins which structure field each
// property lands in.
TEST(StreamParser, StreamInfoRecordsWhatArrives) {
  REQUIRE_STREAM("mpeg2_1080i");
  TsAnalyzer analyzer;
  Feed(analyzer, TestStreams::Load("mpeg2_1080i"));
  AV_STREAM_INFO_S info;
  analyzer.FillStreamInfo(info);
  ASSERT_EQ(info.u32VideoCount, 1u);
  const AV_VIDEO_STREAM_S& v = info.astVideo[0];
  EXPECT_EQ(v.u32Pid, 0x100u);
  EXPECT_EQ(v.u32Width, 1920u);
  EXPECT_EQ(v.u32Height, 1080u);
  EXPECT_EQ(v.u32Scan, 1u);
  EXPECT_EQ(v.u32FrameRateNum, 25u);
  EXPECT_EQ(v.u32FrameRateDen, 1u);
  // Profile 4 is Main, as in ProfileName. MPEG-2 numbers its levels downwards, and 4 is High
  // level.
  EXPECT_EQ(v.u32Profile, 4u);
  EXPECT_EQ(v.u32Level, 4u);
  EXPECT_EQ(v.u32ChromaFormat, static_cast<uint32_t>(DB_CHROMA_420));
  EXPECT_EQ(v.u32BitDepth, static_cast<uint32_t>(DB_BIT_DEPTH_8));
  EXPECT_EQ(v.u32AspectWidth, 16u);
  EXPECT_EQ(v.u32AspectHeight, 9u);
  ASSERT_EQ(info.u32AudioCount, 1u);
  const AV_AUDIO_STREAM_S& a = info.astAudio[0];
  EXPECT_EQ(a.u32Pid, 0x101u);
  EXPECT_EQ(a.u32Format, static_cast<uint32_t>(DB_ACODEC_AC3));
  // 5.1 sound: the low-frequency channel is counted too.
  EXPECT_EQ(a.u32Channels, 6u);
  EXPECT_NE(a.u32Valid, 0u);
  EXPECT_EQ(a.u64BitRate, 384000u);
}

}  // namespace
