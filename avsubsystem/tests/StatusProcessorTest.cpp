// Status reporting: the forced first poll and the 2000 ms rhythm, what each processor sends
// and when, the format-change and overflow reactions, and the repeat of a failed send.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "PloverTestRig.h"
#include "vidformat/UhdVidFormat.h"
#include "sysenv/testing/LogCapture.h"
#include "sysenv/testing/SpawnInRoot.h"

namespace {

using SysEnv::Testing::WaitUntil;

class StatusTest : public ::testing::Test {
 protected:
  explicit StatusTest(size_t audioDecoders = 1) : rig(audioDecoders) {}

  // A decoding service: 720x576i25 4:3 MPEG-2 with MPEG-1 audio, both counting frames.
  void Decoding() {
    rig.demux.videoPid = 0x100;
    rig.demux.audioPid = 0x101;
    rig.demux.serviceId = 1;
    rig.videoDecoder.codec = VIDEO_TYPE_MPEG2;
    rig.videoDecoder.raster = {720, 576, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3};
    rig.videoDecoder.serviceName = "Service01";
    rig.videoDecoder.profile = VIDEO_PROFILE_MPEG2_MAIN;
    rig.videoDecoder.level = VIDEO_LEVEL_MAIN;
    rig.videoDecoder.chroma = VIDEO_CHROMA_420;
    rig.videoDecoder.bitDepth = CHROMA_BIT_DEPTH_8;
    rig.videoOutput.raster = {720, 576, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3};
    FakeAudioDecoder& audio = *rig.fakeAudio[0];
    audio.codec = AUDIO_STATUS_MPEG1;
    audio.coding = AUDIO_CODING_1_0;
    audio.bitRate = 192000;
    audio.samplingRate = 48000;
    audio.bitsPerSample = 16;
    Advance();
  }
  // Frames and time move on.
  void Advance() {
    rig.videoDecoder.frames += 50;
    for (FakeAudioDecoder* audio : rig.fakeAudio) {
      audio->frames += 80;
      audio->pts += 180000;
    }
  }
  // The items one poll sent ("opId=value").
  std::vector<std::string> Poll(bool force) {
    rig.bus.ClearSent();
    for (XP::CSharedPtr<StatusProcessor>& p : rig.processors) p->Process(force);
    return rig.bus.Items();
  }
  static uint32_t FormatId(unsigned height, unsigned width, VideoFormatBase::ScanType_e scan,
                           VideoFormatBase::AspectRatio_e aspect, VideoFormatBase::FrameRate_e rate) {
    return UhdVidFormat(height, width, scan, aspect, rate).GetId();
  }

  PloverTestRig rig;
};

TEST_F(StatusTest, StartSendsEveryItemOnceThenTheHeartbeatEveryTwoSeconds) {
  Decoding();
  rig.bus.ClearSent();
  rig.monitor.StartReporting();
  const std::string format576 = std::to_string(FormatId(576, 720, VideoFormatBase::SCAN_INTERLACED,
                                                        VideoFormatBase::AR_4X3, VideoFormatBase::FR_25_00));
  EXPECT_EQ(rig.bus.Items(),
            (std::vector<std::string>{
                // audio, in the table's order
                "213=257", "74=192000", "75=48000", "76=16", "77=2", "78=0", "79=2", "214=2", "80=1", "216=2",
                // chip: reset (forced only) and heartbeat
                "0=0", "1=0",
                // video: the name first, then the table's order
                "226=Service01", "220=256", "225=1", "221=1", "229=0", "265=1", "266=720", "267=576", "268=2", "269=3",
                "270=1", "271=2", "272=2", "273=0", "275=1", "276=0", "278=1", "263=" + format576, "277=2", "264=0",
                "274=0"}));
  // The index of every item is the single byte 0 (decoder 0, output 0).
  for (const SsOp& op : rig.bus.Sent()) EXPECT_EQ(op.GetIndexList(), std::vector<unsigned char>{0}) << op.GetOpId();

  // Nothing changes (the counters keep moving): the heartbeat alone, every 2000 ms.
  rig.bus.ClearSent();
  const auto start = std::chrono::steady_clock::now();
  ScheduleRunner runner(rig.schedule);
  ASSERT_TRUE(WaitUntil([&] { return !rig.bus.Sent().empty(); }, 4000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  ASSERT_TRUE(WaitUntil([&] { return rig.bus.Sent().size() >= 5; }, 1000));
  std::vector<std::string> items = rig.bus.Items();
  // The frame counts did not move between the polls here: decoding stops, rates go to 0.
  EXPECT_EQ(items, (std::vector<std::string>{"74=0", "75=0", "80=2", "1=0", "265=2"}));
}

TEST_F(StatusTest, DecodingFollowsTheFrameCountsAndANoStreamPidZeroesTheItems) {
  Decoding();
  Poll(true);
  // Counts that stand still: not decoding, no rates.
  EXPECT_EQ(Poll(false), (std::vector<std::string>{"74=0", "75=0", "80=2", "1=0", "265=2"}));
  // They move again: decoding with the real rates.
  Advance();
  EXPECT_EQ(Poll(false), (std::vector<std::string>{"74=192000", "75=48000", "80=1", "1=0", "265=1"}));
  // The audio PID marks no stream: every audio item 0.
  Advance();
  rig.demux.audioPid = 0x1FFF;
  EXPECT_EQ(Poll(false), (std::vector<std::string>{"213=0", "74=0", "75=0", "76=0", "77=0", "79=0", "214=0", "80=0",
                                                   "216=0", "1=0"}));
  // The video PID marks no stream: the name is sent even empty, the video items are reset
  // but for the service number and the output's format.
  Advance();
  rig.demux.videoPid = 0;
  rig.videoDecoder.serviceName = "";
  const std::vector<std::string> items = Poll(false);
  ASSERT_FALSE(items.empty());
  EXPECT_EQ(std::vector<std::string>(items.begin() + 1, items.end()),
            (std::vector<std::string>{"226=", "220=0", "221=0", "265=0", "266=0", "267=0", "268=0", "269=0", "270=0",
                                      "271=0", "272=0", "275=0", "278=0", "277=0"}));
}

TEST_F(StatusTest, AfterAClearOnlyItemsThatAreNotZeroAreSentAgain) {
  Decoding();
  Poll(true);
  Advance();
  rig.monitor.ClearStatus();
  const std::vector<std::string> items = Poll(false);
  for (const char* zero : {"78=0", "229=0", "273=0", "276=0", "274=0", "0=0"})
    EXPECT_EQ(std::count(items.begin(), items.end(), zero), 0) << zero;
  for (const char* again : {"213=257", "75=48000", "80=1", "1=0", "226=Service01", "266=720", "263="})
    EXPECT_EQ(std::count_if(items.begin(), items.end(),
                            [&](const std::string& i) { return i.compare(0, std::strlen(again), again) == 0; }),
              1)
        << again;
}

TEST_F(StatusTest, AnEmptyNameIsNotSentWhileTheVideoPidMarksAStream) {
  Decoding();
  Poll(true);
  Advance();
  rig.videoDecoder.serviceName = "";
  for (const std::string& item : Poll(false)) EXPECT_NE(item.compare(0, 4, "226="), 0) << item;
  Advance();
  rig.videoDecoder.serviceName = "Other";
  const std::vector<std::string> items = Poll(false);
  EXPECT_EQ(std::count(items.begin(), items.end(), "226=Other"), 1);
}

TEST_F(StatusTest, ARasterChangeInAutomaticModeSchedulesAConfigurationPassButNotInManualMode) {
  Decoding();
  ASSERT_TRUE(rig.output.SetVideoFormatMode(0, FORMAT_MODE_AUTO));
  rig.output.ApplySettings(false);
  ASSERT_EQ(rig.schedule.GetEventCount(), 0u);
  Poll(true);  // the first raster is a change from nothing
  EXPECT_EQ(rig.schedule.GetEventCount(), 1u);
  EXPECT_TRUE(rig.output.GetVideoSettings(0).dirty);
  rig.config.ProcessConfiguration();
  // The composite 625 standard is not set: the second one.
  EXPECT_EQ(rig.log.Last(), "SetFormat(720,576,1,3,2,3)");
  EXPECT_EQ(rig.videoOutput.raster.height, 576u);

  // 25 to 50: dirty again, and a pass.
  Advance();
  rig.videoDecoder.raster.rate = VIDEO_FRAME_RATE_50;
  Poll(false);
  EXPECT_EQ(rig.schedule.GetEventCount(), 2u);
  EXPECT_TRUE(rig.output.GetVideoSettings(0).dirty);
  // Unchanged: nothing.
  rig.config.ProcessConfiguration();
  Advance();
  Poll(false);
  EXPECT_EQ(rig.schedule.GetEventCount(), 2u);
  EXPECT_FALSE(rig.output.GetVideoSettings(0).dirty);

  // Manual: a new raster is only logged.
  LogCapture lines("plover.videoStatusProcess");
  ASSERT_TRUE(rig.output.SetVideoFormatMode(0, FORMAT_MODE_MANUAL));
  rig.output.ApplySettings(false);
  Advance();
  rig.videoDecoder.raster = {1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9};
  Poll(false);
  EXPECT_EQ(rig.schedule.GetEventCount(), 2u);
  EXPECT_FALSE(rig.output.GetVideoSettings(0).dirty);
  EXPECT_TRUE(lines.Has("CheckFormatChange 1280, 720 ,1"));
}

TEST_F(StatusTest, TheAutoFormatStatusSaysWhetherTheOutputFormatIsOneOfTheList) {
  Decoding();
  ASSERT_TRUE(rig.output.SetVideoFormatMode(0, FORMAT_MODE_AUTO));
  std::vector<std::string> items = Poll(true);
  EXPECT_EQ(std::count(items.begin(), items.end(), "264=1"), 1);
  Advance();
  rig.videoOutput.raster.aspect = VIDEO_ASPECT_UNKNOWN;
  items = Poll(false);
  EXPECT_EQ(std::count(items.begin(), items.end(), "264=2"), 1);
}

TEST_F(StatusTest, AnUnrecognisedInputKeepsTheOutputAndSendsNoName) {
  Decoding();
  Poll(true);
  Advance();
  rig.videoDecoder.raster = {0, 0, VIDEO_SCAN_UNKNOWN, VIDEO_FRAME_RATE_UNKNOWN, VIDEO_ASPECT_UNKNOWN};
  const size_t events = rig.schedule.GetEventCount();
  const std::vector<std::string> items = Poll(false);
  EXPECT_EQ(rig.schedule.GetEventCount(), events) << "no format-change check";
  EXPECT_EQ(std::count(items.begin(), items.end(), "266=0"), 1);
  EXPECT_EQ(std::count(items.begin(), items.end(), "265=2"), 0) << "the frame count still moves";
  for (const std::string& item : items) {
    EXPECT_NE(item.compare(0, 4, "226="), 0) << item;
    EXPECT_NE(item.compare(0, 4, "263="), 0) << "the output's format is unchanged: " << item;
  }
}

TEST_F(StatusTest, AFillingInputBufferRestartsThePlayerOnEveryPoll) {
  Decoding();
  Poll(true);
  rig.output.ApplySettings(false);  // the first raster's pass
  rig.videoDecoder.overflow = true;
  for (int i = 0; i < 2; ++i) {
    rig.log.Clear();
    Poll(false);
    std::vector<std::string> calls = rig.log.Calls();
    EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
              (std::vector<std::string>{"ClearBuffer()", "UpdateProgSettings()"}));
  }
  rig.videoDecoder.overflow = false;
  rig.log.Clear();
  Poll(false);
  EXPECT_EQ(rig.log.Count("ClearBuffer()"), 0u);
}

TEST_F(StatusTest, AFailedSendIsRepeatedOnTheNextPoll) {
  Decoding();
  Poll(true);
  Advance();
  rig.videoDecoder.raster.width = 704;
  rig.bus.failing = true;
  EXPECT_TRUE(Poll(false).empty());
  rig.bus.failing = false;
  Advance();
  const std::vector<std::string> items = Poll(false);
  EXPECT_EQ(std::count(items.begin(), items.end(), "266=704"), 1);
  Advance();
  const std::vector<std::string> after = Poll(false);
  EXPECT_EQ(std::count(after.begin(), after.end(), "266=704"), 0) << "sent once it went through";
}

class TwoDecoderStatusTest : public StatusTest {
 protected:
  TwoDecoderStatusTest() : StatusTest(2) {}
};

TEST_F(TwoDecoderStatusTest, ThePtsWatchLogsJumpsOfTheFirstDecoderAndOfLaterOnesWhileTheEarlierStandStill) {
  LogCapture lines("plover.audioStatusProcess");
  Decoding();
  rig.fakeAudio[0]->pts = 1000;
  rig.fakeAudio[1]->pts = 1000;
  Poll(true);  // both jump from 0 to 1000: no line, under 4 s
  lines.Clear();
  // Decoder 0 jumps by more than 4 s: logged; decoder 1's jump is not watched.
  rig.fakeAudio[0]->pts += 360001;
  rig.fakeAudio[1]->pts += 900000;
  Poll(false);
  EXPECT_EQ(lines.Count("Significant PCR adjustment: "), 1u);
  EXPECT_TRUE(lines.Has("Significant PCR adjustment: " + std::to_string(360001ull + 0x1FFFFFFFFull) + " 1000 361001"));
  // Decoder 0 stands still: decoder 1 is watched.
  lines.Clear();
  rig.fakeAudio[1]->pts += 400000;
  Poll(false);
  EXPECT_EQ(lines.Count("Significant PCR adjustment: "), 1u);
  EXPECT_TRUE(lines.Has("Significant PCR adjustment: " + std::to_string(400000ull + 0x1FFFFFFFFull) + " 901000 1301000"));
  // Each decoder reports at its own index.
  rig.bus.ClearSent();
  rig.fakeAudio[1]->samplingRate = 44100;
  Advance();
  Poll(false);
  bool seen = false;
  for (const SsOp& op : rig.bus.Sent())
    if (op.GetOpId() == 75 && op.GetIndexList() == std::vector<unsigned char>{1}) seen = op.GetDataU32() == 44100;
  EXPECT_TRUE(seen);
}

}  // namespace
