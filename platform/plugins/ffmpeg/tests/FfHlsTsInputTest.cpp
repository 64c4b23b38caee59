// The "ffmpeg" plug-in's HLS reader, made through the plug-in factory from the build's
// plug-in folder, against nginx serving what ffmpeg's HLS muxer writes (IP literals only).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "HlsOrigin.h"
#include "sysenv/SysPath.h"
#include "vireo/HlsTsInput.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"

namespace {

using HlsTest::Collector;
using HlsTest::Origin;

// A 9 s MPEG-2 video and MP2 audio stream, made once.
const std::string& SourceStream() {
  static SysEnv::Testing::TempDir dir("khsrc");
  static std::string path;
  // A failed ffmpeg run leaves path empty: SetUp then fails on the empty name, and the next call
  // tries the encoding again.
  if (path.empty()) {
    const std::string p = dir / "src.ts";
    if (HlsTest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                      "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=800", "-t", "9", "-c:v",
                      "mpeg2video", "-b:v", "600k", "-g", "25", "-c:a", "mp2", "-b:a", "96k", "-f", "mpegts", p},
                     dir.Path()) == 0)
      path = p;
  }
  return path;
}

// The segment files a playlist names, in order, concatenated.
std::string Concatenated(const std::string& folder, const std::string& playlist) {
  const std::string text = HlsTest::ReadFile(folder + "/" + playlist);
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    const std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    if (!line.empty() && line[0] != '#') out += HlsTest::ReadFile(folder + "/" + line);
  }
  return out;
}

// Plays streams served by m_Origin through a plug-in instance and gathers the packets in
// m_Collector. A test usually writes its playlist with Segment, starts with Play(Config(...)),
// waits for a state and compares the gathered bytes with the files on disk. Play may follow Stop
// on the same input.
class FfHlsTsInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HlsTest::HaveTools()) GTEST_SKIP() << "nginx or ffmpeg is not installed";
    ASSERT_FALSE(SourceStream().empty());
    ASSERT_TRUE(m_Origin.Ok());
    SysEnv::SetSimulated(true);  // eth0 is the loopback
    Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
    m_Input.reset(Vireo::PluginFactory<Vireo::HlsTsInput>::Instance().GetPlugin("ffmpeg"));
    ASSERT_TRUE(m_Input);
    m_Input->Subscribe(XP::INTERNAL::GetFunctorFactory(&Collector::Packet).Bind<&Collector::Packet>(&m_Collector));
  }
  void TearDown() override {
    // TearDown also runs after SetUp was skipped or failed, so m_Input may still be null here.
    if (m_Input) m_Input->Stop();
    m_Input.reset();
    SysEnv::SetSimulated(false);
  }

  // ffmpeg's HLS muxer writing the source into www/<folder>, as fast as it can.
  void Segment(const std::string& folder, const std::vector<std::string>& options,
               const std::string& playlist = "index.m3u8") {
    // The options go between the input and the HLS settings because ffmpeg applies output options
    // to the output file named after them; the playlist path must therefore stay last.
    std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-i", SourceStream()};
    args.insert(args.end(), options.begin(), options.end());
    const std::string dir = m_Origin.Www() + "/" + folder;
    m_Origin.Dir().Write("www/" + folder + "/.keep", "");
    for (const char* o : {"-f", "hls", "-hls_time", "2", "-hls_playlist_type", "vod"}) args.push_back(o);
    args.push_back(dir + "/" + playlist);
    ASSERT_EQ(0, HlsTest::Run(args, dir));
  }

  Vireo::HlsInputConfig_t Config(const std::string& path, const std::string& profile = "") {
    Vireo::HlsInputConfig_t c;
    c.url = m_Origin.Url(path);
    c.profile = profile;
    c.nic = "eth0";
    c.discoveryTimeout = 5000;
    return c;
  }

  // The pace is set again at each play, so a test that reuses the input does not inherit the
  // previous setting. Unpaced play is the default, which spares most tests the stream's real
  // duration.
  void Play(const Vireo::HlsInputConfig_t& config, bool pace = false) {
    m_Input->SetControlOutputRateByVireo(pace);
    m_Input->Configure(config);
    m_Input->Start();
  }

  bool WaitState(Vireo::HlsStatus_e state, int ms = 20000) {
    return SysEnv::Testing::WaitUntil([&] { return m_Input->GetStatus(false).connectionState == state; }, ms);
  }

  Origin m_Origin;
  Collector m_Collector;
  std::unique_ptr<Vireo::HlsTsInput> m_Input;
};

TEST_F(FfHlsTsInputTest, VodPlaysEverySegmentOnceThenEnds) {
  Segment("vod", {"-c", "copy"});
  Play(Config("vod/index.m3u8"));
  ASSERT_TRUE(WaitState(Vireo::HlsStatusEndOfReading));
  const std::string expected = Concatenated(m_Origin.Www() + "/vod", "index.m3u8");
  // Guards the comparison below: two empty strings would be equal as well.
  ASSERT_GT(expected.size(), 100000u);
  EXPECT_TRUE(m_Collector.Bytes() == expected) << m_Collector.Size() << " bytes, expected " << expected.size();
  EXPECT_EQ(Vireo::HlsCryptoNone, m_Input->GetStatus(false).encryptionMode);
  m_Input->Stop();
  EXPECT_EQ(Vireo::HlsStatusInvalid, m_Input->GetStatus(false).connectionState);
}

// With single_file the muxer puts its segments one after another into index.ts and the playlist
// gives byte ranges. Played in order the ranges must add up to the file itself, so an off-by-one
// range shows as a missing or doubled byte.
TEST_F(FfHlsTsInputTest, ByteRangesOfOneFilePlayTheWholeFile) {
  Segment("single", {"-c", "copy", "-hls_flags", "single_file"});
  ASSERT_NE(std::string::npos, HlsTest::ReadFile(m_Origin.Www() + "/single/index.m3u8").find("#EXT-X-BYTERANGE"));
  Play(Config("single/index.m3u8"));
  ASSERT_TRUE(WaitState(Vireo::HlsStatusEndOfReading));
  EXPECT_TRUE(m_Collector.Bytes() == HlsTest::ReadFile(m_Origin.Www() + "/single/index.ts"));
}

// The same source is segmented once in clear and then twice encrypted, with the same cutting
// options, so the decrypted packets must equal the clear files byte for byte, padding removed.
TEST_F(FfHlsTsInputTest, Aes128SegmentsDecryptToTheClearOnes) {
  Segment("clear", {"-c", "copy"});
  const std::string clear = Concatenated(m_Origin.Www() + "/clear", "index.m3u8");
  const std::string key("0123456789abcdef", 16);
  m_Origin.Dir().Write("www/keys/k.bin", key);
  // With the IV given in the playlist, and without (the sequence number is the IV).
  for (const bool withIv : {true, false}) {
    SCOPED_TRACE(withIv ? "IV in the tag" : "IV from the sequence");
    const std::string folder = withIv ? "aesiv" : "aes";
    // The key info file has the URL for the playlist, then the path ffmpeg reads the key from,
    // then an IV in hex if there is one.
    const std::string info = m_Origin.Dir().Write(
        folder + ".keyinfo", m_Origin.Url("keys/k.bin") + "\n" + m_Origin.Www() + "/keys/k.bin\n" +
                                 (withIv ? "00112233445566778899aabbccddeeff\n" : ""));
    Segment(folder, {"-c", "copy", "-hls_key_info_file", info});
    ASSERT_NE(std::string::npos, HlsTest::ReadFile(m_Origin.Www() + "/" + folder + "/index.m3u8").find("AES-128"));
    Collector collector;
    const auto functor = XP::INTERNAL::GetFunctorFactory(&Collector::Packet).Bind<&Collector::Packet>(&collector);
    m_Input->Subscribe(functor);
    Play(Config(folder + "/index.m3u8"));
    ASSERT_TRUE(WaitState(Vireo::HlsStatusEndOfReading)) << m_Input->GetStatus(false).connectionState << " "
                                                         << HlsTest::ReadFile(m_Origin.Www() + "/" + folder + "/index.m3u8");
    // The functor holds the address of collector, which goes out of scope at the end of this
    // round.
    m_Input->Unsubscribe(functor);
    EXPECT_TRUE(collector.Bytes() == clear) << collector.Size() << " of " << clear.size();
    EXPECT_EQ(Vireo::HlsCryptoAes128, m_Input->GetStatus(false).encryptionMode);
    m_Input->Stop();
  }
}

// The stream is encrypted with a key whose file is gone by the time of play, so the clear packets
// can come out only if config.decryptionKey is used. The access log confirms that the key's URL
// was not requested.
TEST_F(FfHlsTsInputTest, UserKeyIsUsedWithoutFetchingTheKeyAndAWrongOneFails) {
  const std::string key("\x10\x32\x54\x76\x98\xba\xdc\xfe\x01\x23\x45\x67\x89\xab\xcd\xef", 16);
  m_Origin.Dir().Write("www/keys/user.bin", key);
  const std::string info =
      m_Origin.Dir().Write("user.keyinfo", m_Origin.Url("keys/user.bin") + "\n" + m_Origin.Www() + "/keys/user.bin\n");
  Segment("user", {"-c", "copy", "-hls_key_info_file", info});
  // The URI's key is removed: only the user's key can play the stream.
  ::unlink((m_Origin.Www() + "/keys/user.bin").c_str());
  Vireo::HlsInputConfig_t config = Config("user/index.m3u8");
  config.decryptionMode = Vireo::HlsCryptoAes128;
  // The same 16 bytes as key in hex, the first half with capital letters and the second with small
  // ones, so both spellings have to be parsed.
  config.decryptionKey = "1032547698BADCFE0123456789abcdef";
  Play(config);
  ASSERT_TRUE(WaitState(Vireo::HlsStatusEndOfReading));
  EXPECT_GT(m_Collector.Size(), 100000u);
  EXPECT_EQ(std::string::npos, m_Origin.AccessLog().find("user.bin"));
  m_Input->Stop();

  config.decryptionKey = "00000000000000000000000000000000";
  Play(config);
  EXPECT_TRUE(WaitState(Vireo::HlsStatusUnableToProcess));
}

TEST_F(FfHlsTsInputTest, MasterPlaylistListsItsVariantsAndPlaysTheChosenOne) {
  // %v in the playlist path is replaced by the variant's index, so the two pairs of the stream map
  // end up in v0 and v1, with master.m3u8 beside them.
  Segment("multi",
          {"-map", "0:v", "-map", "0:a", "-map", "0:v", "-map", "0:a", "-c", "copy", "-var_stream_map",
           "v:0,a:0 v:1,a:1", "-master_pl_name", "master.m3u8"},
          "v%v/index.m3u8");
  // No profile chosen: the list, nothing played.
  Play(Config("multi/master.m3u8"));
  ASSERT_TRUE(WaitState(Vireo::HlsStatusNoProfileSelected));
  const std::vector<Vireo::HlsInputProfile_t> profiles = m_Input->GetProfileList();
  ASSERT_EQ(2u, profiles.size());
  EXPECT_EQ(m_Origin.Url("multi/v0/index.m3u8"), profiles[0].program);
  EXPECT_EQ(m_Origin.Url("multi/v1/index.m3u8"), profiles[1].program);
  EXPECT_GT(profiles[0].bandwidth, 0u);
  EXPECT_EQ(0u, m_Collector.Size());
  m_Input->Stop();

  Play(Config("multi/master.m3u8", m_Origin.Url("multi/nosuch/index.m3u8")));
  EXPECT_TRUE(WaitState(Vireo::HlsStatusProfileNotFound));
  m_Input->Stop();

  Play(Config("multi/master.m3u8", profiles[1].program));
  ASSERT_TRUE(WaitState(Vireo::HlsStatusEndOfReading));
  EXPECT_TRUE(m_Collector.Bytes() == Concatenated(m_Origin.Www() + "/multi/v1", "index.m3u8"));
}

// A live playlist that ffmpeg writes in real time, read paced: the packets are the segment
// files from the start segment on, none missed or repeated, at about the stream's own pace.
TEST_F(FfHlsTsInputTest, LivePacketsAreTheSegmentsFromTheStartOnAtTheStreamsPace) {
  const std::string dir = m_Origin.Www() + "/live";
  m_Origin.Dir().Write("www/live/.keep", "");
  // -re with an endless loop makes ffmpeg write like a live encoder, and the playlist keeps the
  // last 5 segments. Deletion is not asked for, so older segment files stay on disk and can be
  // compared at the end.
  const pid_t writer = HlsTest::Spawn({"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1", "-i",
                                       SourceStream(), "-c", "copy", "-f", "hls", "-hls_time", "1", "-hls_list_size",
                                       "5", dir + "/index.m3u8"},
                                      dir);
  ASSERT_GT(writer, 0);
  // Once index4.ts has bytes, index0 to index3 are finished, so the reader does not join a
  // playlist that is nearly empty.
  ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return HlsTest::ReadFile(dir + "/index4.ts").size() > 0; }, 30000));
  Play(Config("live/index.m3u8"), true);
  ASSERT_TRUE(WaitState(Vireo::HlsStatusReading));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(8));
  m_Input->Stop();
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  SysEnv::Testing::StopSpawned(writer);
  const std::string got = m_Collector.Bytes();
  ASSERT_GT(got.size(), 188u * 100);
  // The start segment is the one whose first bytes lead what was received.
  int first = -1;
  // Tries index0.ts, index1.ts and so on until a file matches or gives no bytes. Where fewer bytes
  // than the segment holds were received, just those are compared.
  for (int i = 0; i < 1000 && first < 0; ++i) {
    const std::string seg = HlsTest::ReadFile(dir + "/index" + std::to_string(i) + ".ts");
    if (seg.empty()) break;
    if (got.compare(0, seg.size() < got.size() ? seg.size() : got.size(), seg, 0,
                    seg.size() < got.size() ? seg.size() : got.size()) == 0)
      first = i;
  }
  ASSERT_GE(first, 0);
  std::string expected;
  int segments = 0;
  // Adds segments until they cover what was received. Ex: 200,000 bytes received against segments
  // of 90,000 take three, and segments counts 3.
  for (int i = first; expected.size() < got.size(); ++i, ++segments) {
    const std::string seg = HlsTest::ReadFile(dir + "/index" + std::to_string(i) + ".ts");
    ASSERT_FALSE(seg.empty()) << "no segment " << i;
    expected += seg;
  }
  // Stop may fall inside a segment, so expected can be longer; the comparison runs over got.size()
  // bytes from the start.
  EXPECT_TRUE(expected.compare(0, got.size(), got) == 0) << "the packets differ from the segments from " << first;
  // About a second of stream per segment: what left in 8 s is 8 s of stream and up to the
  // few seconds the live start lies back, not the download's burst.
  EXPECT_LE(segments, static_cast<int>(elapsed) + 5);
  // With 8.0 s elapsed the count has to lie between 4 and 13.
  EXPECT_GE(segments, static_cast<int>(elapsed) / 2);
}

// Paced by its PCR, 10 s of VOD segments take 10 s: +/- 0.5 s with KESTREL_TIMING_TESTS=1;
// otherwise never faster, and late only within what a loaded machine adds.
TEST_F(FfHlsTsInputTest, PacedPlayTakesTheStreamsOwnDuration) {
  const std::string dir = m_Origin.Www() + "/paced";
  m_Origin.Dir().Write("www/paced/.keep", "");
  // Encoded straight to HLS here, as Segment would take the 9 s source: 250 pictures at 25 a
  // second give 10 s in segments of about 2 s.
  ASSERT_EQ(0, HlsTest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                             "testsrc2=size=160x120:rate=25", "-t", "10", "-c:v", "mpeg2video", "-g", "25", "-f",
                             "hls", "-hls_time", "2", "-hls_playlist_type", "vod", dir + "/index.m3u8"},
                            dir));
  const auto start = std::chrono::steady_clock::now();
  Play(Config("paced/index.m3u8"), true);
  ASSERT_TRUE(WaitState(Vireo::HlsStatusEndOfReading, 30000));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_TRUE(m_Collector.Bytes() == Concatenated(dir, "index.m3u8"));
  EXPECT_GE(seconds, 9.5);
  EXPECT_LE(seconds, std::getenv("KESTREL_TIMING_TESTS") ? 10.5 : 20.0);
}

// Fragmented MP4 is not made of 188-byte packets led by 0x47, so the reader has to give up and
// deliver nothing, not pass on the file's bytes.
TEST_F(FfHlsTsInputTest, SegmentsThatAreNotTransportStreamFail) {
  Segment("fmp4", {"-c", "copy", "-hls_segment_type", "fmp4"});
  Play(Config("fmp4/index.m3u8"));
  EXPECT_TRUE(WaitState(Vireo::HlsStatusUnableToProcess));
  EXPECT_EQ(0u, m_Collector.Size());
}

TEST_F(FfHlsTsInputTest, SampleAesAndOtherSchemesAreRefused) {
  for (const char* scheme : {"file", "ftp"}) {
    Vireo::HlsInputConfig_t config = Config("x");
    config.url = std::string(scheme) + ":///etc/hosts";
    Play(config);
    EXPECT_TRUE(WaitState(Vireo::HlsStatusUnableToProcess)) << scheme;
    m_Input->Stop();
  }
  m_Origin.Dir().Write("www/sa/index.m3u8",
                       "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:2,\n"
                       "a.ts\n#EXT-X-ENDLIST\n");
  // All 1880 bytes are 0x47, so SplitPackets would cut ten packets from them if the segment were
  // read in clear. The empty collector thus shows that the method was refused and not that the
  // data was bad.
  m_Origin.Dir().Write("www/sa/a.ts", std::string(188 * 10, '\x47'));
  Play(Config("sa/index.m3u8"));
  EXPECT_TRUE(WaitState(Vireo::HlsStatusUnableToProcess));
  EXPECT_EQ(Vireo::HlsCryptoSampleAes, m_Input->GetStatus(false).encryptionMode);
  EXPECT_EQ(0u, m_Collector.Size());
}

}  // namespace
