// The stream-information cache against the recording double.
#include <chrono>
#include <cstring>
#include <thread>

#include "AdapterTestSupport.h"
#include "FfAvProbe.h"

namespace {

using DecbridgeDouble::Fail;

// Feeds the probe's cache with stream records through the recording double and reads them back by
// PID or service number. This helper builds a record with one video, one audio and one program
// entry, which the tests alter before handing it to SetStreamInfo. ProbeOnce then makes a single
// read on the test's own thread, so results can be checked at once; the last test alone uses the
// probe's thread. Together they fix when the cache is replaced, when it is kept and what is
// answered for an unknown key.
AV_STREAM_INFO_S OneOfEach() {
  AV_STREAM_INFO_S info;
  std::memset(&info, 0, sizeof info);
  info.u32VideoCount = 1;
  AV_VIDEO_STREAM_S& v = info.astVideo[0];
  v.u32Pid = 0x100;
  v.u32FrameRateNum = 25;
  v.u32FrameRateDen = 1;
  v.u32Profile = 100;
  v.u32Level = 40;
  v.u32ChromaFormat = DB_CHROMA_420;
  v.u32BitDepth = DB_BIT_DEPTH_10;
  info.u32AudioCount = 1;
  AV_AUDIO_STREAM_S& a = info.astAudio[0];
  a.u32Pid = 0x101;
  a.u32Channels = 6;
  a.u32Valid = 1;
  a.u64BitRate = 448000;
  info.u32ProgramCount = 1;
  info.astProgram[0].u16ServiceNumber = 3;
  std::strcpy(info.astProgram[0].szServiceName, "Service three");
  return info;
}

class FfAvProbeTest : public DoubleTest {
 protected:
  // The capture is declared before the probe, so it is in place when the probe is built and
  // outlives it.
  FfAvProbeTest() : log("hisiav.ffavprobe") {}
  // The answers for an entry that is not cached. Chroma format and bit depth fall back to 19 and
  // 3, not 0, so a caller cannot test those two for zero.
  void ExpectDefaults() {
    EXPECT_EQ(probe.GetVideoChromaFormat(0x100), 19u);
    EXPECT_EQ(probe.GetVideoBitDepth(0x100), 3u);
    EXPECT_EQ(probe.GetVideoProfile(0x100), 0u);
    EXPECT_EQ(probe.GetVideoLevel(0x100), 0u);
    EXPECT_EQ(probe.GetVideoFrameRate(0x100).numerator, 0u);
    EXPECT_EQ(probe.GetVideoFrameRate(0x100).denominator, 0u);
    EXPECT_EQ(probe.GetAudioChannels(0x101), 0u);
    EXPECT_EQ(probe.GetAudioBitRate(0x101), 0u);
    EXPECT_EQ(probe.GetServiceName(3), "");
  }
  Capture log;
  FfAvProbe probe;
};

TEST_F(FfAvProbeTest, GettersFindByPidAndGiveDefaultsAfterAClear) {
  ExpectDefaults();
  DecbridgeDouble::SetStreamInfo(OneOfEach());
  probe.ProbeOnce();
  EXPECT_EQ(probe.GetVideoChromaFormat(0x100), static_cast<uint32_t>(DB_CHROMA_420));
  EXPECT_EQ(probe.GetVideoBitDepth(0x100), static_cast<uint32_t>(DB_BIT_DEPTH_10));
  EXPECT_EQ(probe.GetVideoProfile(0x100), 100u);
  EXPECT_EQ(probe.GetVideoLevel(0x100), 40u);
  EXPECT_EQ(probe.GetVideoFrameRate(0x100).numerator, 25u);
  EXPECT_EQ(probe.GetAudioChannels(0x101), 6u);
  EXPECT_EQ(probe.GetAudioBitRate(0x101), 448000u);
  EXPECT_EQ(probe.GetServiceName(3), "Service three");
  // 0x101 is the audio PID; a video getter searches the video entries only and gives its default.
  EXPECT_EQ(probe.GetVideoChromaFormat(0x101), 19u);

  // After a clear the defaults hold until the next successful read.
  probe.ClearStreamInfo();
  // The failure stays set until it is replaced by 0 below, and the failed read must leave the
  // cleared cache as it is.
  Fail("av_get_stream_info", DB_ERR_NO_DATA);
  probe.ProbeOnce();
  EXPECT_NE(log.Lines().back().find("get stream info failed: 0x80010006"), std::string::npos);
  ExpectDefaults();
  Fail("av_get_stream_info", 0);
  probe.ProbeOnce();
  EXPECT_EQ(probe.GetVideoProfile(0x100), 100u);
}

TEST_F(FfAvProbeTest, ASectionReportedEmptyKeepsItsLastValues) {
  DecbridgeDouble::SetStreamInfo(OneOfEach());
  probe.ProbeOnce();
  AV_STREAM_INFO_S partial = OneOfEach();
  partial.u32VideoCount = 0;            // no video this time
  partial.astAudio[0].u32Valid = 0;     // audio entries not valid yet
  partial.astAudio[0].u32Channels = 2;
  partial.u32ProgramCount = 0;
  DecbridgeDouble::SetStreamInfo(partial);
  probe.ProbeOnce();
  // Still the values of the first read: a count of 0, or an audio entry not marked valid, does not
  // replace the section. The 2 channels of the invalid entry are therefore not seen.
  EXPECT_EQ(probe.GetVideoProfile(0x100), 100u);
  EXPECT_EQ(probe.GetAudioChannels(0x101), 6u);
  EXPECT_EQ(probe.GetServiceName(3), "Service three");

  AV_STREAM_INFO_S noRate = OneOfEach();
  // A zero frame-rate numerator holds back the whole video section, so the profile stays 100 and
  // does not become 66.
  noRate.astVideo[0].u32FrameRateNum = 0;
  noRate.astVideo[0].u32Profile = 66;
  DecbridgeDouble::SetStreamInfo(noRate);
  probe.ProbeOnce();
  EXPECT_EQ(probe.GetVideoProfile(0x100), 100u);
}

// The counts come from the library: a search never runs past the eight entries, and a
// name without a terminator is read within its field.
TEST_F(FfAvProbeTest, CountsAboveEightAndUnterminatedNamesStayWithinTheRecord) {
  AV_STREAM_INFO_S info = OneOfEach();
  info.u32VideoCount = 9;       // a ninth entry would be read at the audio count
  info.u32AudioCount = 0x555;   // ... which looks like this PID
  info.astAudio[0].u32Valid = 0;
  info.u32ProgramCount = 200;
  // Fills the name to its last byte, leaving no terminator. The next entry's service number,
  // 0x4141, reads as two more letters A, so running past the field would give a longer string than
  // the 64 expected.
  std::memset(info.astProgram[0].szServiceName, 'A', sizeof info.astProgram[0].szServiceName);
  info.astProgram[1].u16ServiceNumber = 0x4141;
  DecbridgeDouble::SetStreamInfo(info);
  probe.ProbeOnce();
  EXPECT_EQ(probe.GetVideoChromaFormat(0x555), 19u);
  EXPECT_EQ(probe.GetAudioChannels(0x4141), 0u);
  EXPECT_EQ(probe.GetServiceName(3), std::string(64, 'A'));
  // Searches for what is not there run through the eight entries only.
  EXPECT_EQ(probe.GetServiceName(0x999), "");
  EXPECT_EQ(probe.GetAudioBitRate(0x999), 0u);
}

TEST_F(FfAvProbeTest, TheThreadProbesOnlyOnceStarted) {
  DecbridgeDouble::SetStreamInfo(OneOfEach());
  probe.BondAvHandle(0x1001);
  // Time enough for a thread that did not wait for StartProbe to show itself by a call.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Count("av_get_stream_info"), 0u);
  probe.StartProbe();
  // Polls for the thread's first result, up to 500 times 10 ms, about 5 seconds, and stops as soon
  // as the profile is there.
  for (int i = 0; i < 500 && probe.GetVideoProfile(0x100) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(probe.GetVideoProfile(0x100), 100u);
  EXPECT_EQ(DecbridgeDouble::CallsOf("av_get_stream_info")[0].args[0], 0x1001);
}

}  // namespace
