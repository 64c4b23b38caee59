// The demultiplexer adapter against the recording double.
#include <cstring>

#include "AdapterTestSupport.h"
#include "HisiDemux.h"

namespace {

using DecbridgeDouble::Calls;
using DecbridgeDouble::CallsOf;
using DecbridgeDouble::Fail;

// Checks how the demultiplexer adapter turns setter calls into library calls on one player handle.
// A setter reads the player's settings, and if something changed it stops the player, writes the
// settings and starts audio and video again; a failed run stays pending and is repeated by the
// next setter or UpdateProgSettings. Audio, video and PCR PIDs are read back from the library's
// status, name and service ID from its settings, while teletext and subtitle PIDs live in the
// adapter. Forced codes last until Fail sets them back to 0.
const uint32_t kPlayer = 0x1001;

// Records the events the adapter raises.
class RecordingDemux : public HisiDemux {
 public:
  // Stands in for the real event path: it keeps the events in order and reports success, so tests
  // can see what the adapter announced.
  bool RaiseEvent(DecoderEvents_e event) override {
    events.push_back(event);
    return true;
  }
  std::vector<DecoderEvents_e> events;
};

class HisiDemuxTest : public DoubleTest {
 protected:
  // Binds the handle directly, which the chip does in the running program, so that the adapter's
  // calls carry kPlayer.
  HisiDemuxTest() : log("hisiav.hisidemux") { demux.BondAvHandle(kPlayer); }

  // The names of the calls made since the last look.
  std::vector<std::string> NewCalls() {
    // Takes the names after the first seen ones and then moves seen to the end. After one full
    // apply of five calls, seen is 5, and the next look starts with the sixth. A call whose result
    // is dropped just skips what is on record.
    std::vector<std::string> names = Names();
    std::vector<std::string> fresh(names.begin() + static_cast<long>(seen), names.end());
    seen = names.size();
    return fresh;
  }

  Capture log;
  RecordingDemux demux;
  size_t seen = 0;
};

// The setter's read comes first; the other four are the apply itself. Stop precedes the write, and
// audio starts before video.
const std::vector<std::string> kApply = {"av_get_config", "av_stop", "av_set_config", "av_start_audio",
                                         "av_start_video"};

TEST_F(HisiDemuxTest, ChangedPidRestartsThePlayerAndTheSamePidAgainLeavesItPlaying) {
  EXPECT_TRUE(demux.SetPid(0x101, ES_TYPE_AUDIO, 0));
  EXPECT_EQ(NewCalls(), kApply);
  EXPECT_EQ(CallsOf("av_set_config").back().Record<AV_SETTING_S>().u16AudioPid, 0x101);
  EXPECT_EQ(CallsOf("av_set_config").back().args[0], kPlayer);
  // The listener is told once that playback has to stop; setting the same PID again below adds no
  // second event.
  EXPECT_EQ(demux.events, std::vector<DecoderEvents_e>{STOP_REQUIRED});
  EXPECT_TRUE(Logged(log, "DEBUG Send STOP_REQUIRED"));

  EXPECT_TRUE(demux.SetPid(0x101, ES_TYPE_AUDIO, 0));
  // The PID equals the one already in the player's settings, so the adapter reads them and leaves
  // the player running.
  EXPECT_EQ(NewCalls(), std::vector<std::string>{"av_get_config"});
  EXPECT_EQ(demux.events.size(), 1u);

  // Video and PCR land in their own fields.
  EXPECT_TRUE(demux.SetPid(0x100, ES_TYPE_VIDEO));
  EXPECT_TRUE(demux.SetPid(0x102, ES_TYPE_PCR));
  // The last write holds all three PIDs: each setter changes its own field in the settings it has
  // read, not in a blank record.
  AV_SETTING_S applied = CallsOf("av_set_config").back().Record<AV_SETTING_S>();
  EXPECT_EQ(applied.u16VideoPid, 0x100);
  EXPECT_EQ(applied.u16PcrPid, 0x102);
  EXPECT_EQ(applied.u16AudioPid, 0x101);
}

TEST_F(HisiDemuxTest, ExtraPidKindsStayInTheAdapter) {
  // Index 4 is refused for audio and subtitles, and the player is not touched. Index 3 is accepted
  // further down.
  EXPECT_FALSE(demux.SetPid(0x200, ES_TYPE_AUDIO, 4));
  EXPECT_FALSE(demux.SetPid(0x200, ES_TYPE_SUBTITLE, 4));
  EXPECT_EQ(Count("av_stop"), 0u);

  log.Lines();
  EXPECT_TRUE(demux.SetPid(0x300, ES_TYPE_TELETEXT));
  // A teletext PID has an event of its own; playback goes on, so STOP_REQUIRED must not be logged.
  EXPECT_EQ(demux.events, std::vector<DecoderEvents_e>{TELETEXT_PID_CHANGED});
  for (const std::string& line : log.Lines())
    EXPECT_NE(line, "DEBUG Send STOP_REQUIRED");
  EXPECT_TRUE(demux.SetPid(0x301, ES_TYPE_SUBTITLE, 3));
  EXPECT_TRUE(demux.SetPid(0x302, ES_TYPE_DATA));
  EXPECT_EQ(Count("av_stop"), 0u);

  EXPECT_EQ(demux.GetPid(ES_TYPE_TELETEXT), 0x300);
  EXPECT_EQ(demux.GetPid(ES_TYPE_SUBTITLE, 3), 0x301);
  // SetPid accepted the data PID above, but it is not kept, so reading it gives 0.
  EXPECT_EQ(demux.GetPid(ES_TYPE_DATA), 0);
  log.Lines();
  EXPECT_EQ(demux.GetPid(ES_TYPE_SUBTITLE, 4), 0);
  EXPECT_TRUE(Logged(log, "ERROR Index 4 is invalid"));
}

TEST_F(HisiDemuxTest, PlayedPidsComeFromTheLibrarysStatus) {
  AV_STATUS_INFO_S status;
  std::memset(&status, 0, sizeof status);
  status.u16AudioPid = 0x44;
  status.u16VideoPid = 0x45;
  status.u16PcrPid = 0x46;
  DecbridgeDouble::SetStatus(status);
  // The status holds a single audio PID, which is returned for index 2 as well.
  EXPECT_EQ(demux.GetPid(ES_TYPE_AUDIO, 2), 0x44);
  EXPECT_EQ(demux.GetPid(ES_TYPE_VIDEO), 0x45);
  EXPECT_EQ(demux.GetPid(ES_TYPE_PCR), 0x46);
  Fail("av_get_status_info", DB_ERR_INVALID_HANDLE);
  log.Lines();
  // When the status can't be read, the answer is 0 rather than an older PID.
  EXPECT_EQ(demux.GetPid(ES_TYPE_VIDEO), 0);
  std::vector<std::string> lines = log.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("ERROR "), std::string::npos);
  EXPECT_NE(lines.back().find(": av_get_status_info failed"), std::string::npos);
}

TEST_F(HisiDemuxTest, ServiceNameIsCutToTheFieldAndLeavesNoTail) {
  // The field has 34 bytes: 33 characters and the terminator. Of the 40 letters, 7 are dropped.
  const std::string longName(40, 'N');
  EXPECT_TRUE(demux.SetServiceName(longName));
  AV_SETTING_S applied = CallsOf("av_set_config").back().Record<AV_SETTING_S>();
  EXPECT_EQ(std::string(applied.szServiceName), std::string(33, 'N'));
  EXPECT_EQ(applied.szServiceName[33], '\0');

  EXPECT_TRUE(demux.SetServiceName("BBC"));
  applied = CallsOf("av_set_config").back().Record<AV_SETTING_S>();
  // The array is filled up with zeros, so comparing all 34 bytes proves that no N of the longer
  // name is left behind BBC.
  char expected[34] = "BBC";
  EXPECT_EQ(std::memcmp(applied.szServiceName, expected, sizeof expected), 0);
  EXPECT_EQ(demux.GetServiceName(), "BBC");

  EXPECT_TRUE(demux.SetServiceId(7));
  EXPECT_EQ(demux.GetServiceId(), 7);

  // With the settings unreadable, the getters fall back to fixed values, and the setter fails
  // because it has nothing to change.
  Fail("av_get_config", DB_ERR_INVALID_HANDLE);
  EXPECT_EQ(demux.GetServiceName(), "Undefined");
  EXPECT_EQ(demux.GetServiceId(), 0);
  EXPECT_FALSE(demux.SetServiceId(8));
}

TEST_F(HisiDemuxTest, ANameFillingTheRecordIsReadWithinIt) {
  AV_SETTING_S full;
  // No byte of the record is zero, so the name has no terminator. The getter has to stop after the
  // field's 34 bytes instead of running on into the next fields.
  std::memset(&full, 'x', sizeof full);
  DecbridgeDouble::SetConfig(full);
  EXPECT_EQ(demux.GetServiceName(), std::string(34, 'x'));
}

TEST_F(HisiDemuxTest, CodecsMapToTheLibrarysValues) {
  struct Row {
    int type;
    uint32_t video;
    const char* videoLine;
    uint32_t audio;
    const char* audioLine;
  };
  // One number is tried as a video type and as an audio type. Unknown values fall back to video
  // codec 0 and audio codec 1, as 99 shows; type 4 is AVS for video but unknown for audio. Types 6
  // and 7 share a log text yet give codes 2 and 3.
  const Row rows[] = {
      {0, 0, "\tVideo Stream Type error\n", 1, "\tAudio Stream Type error\n"},
      {1, 0, "\tVideo Stream Type MPEG2\n", 0, "\tAudio Stream Type MPGE1\n"},
      {2, 5, "\tVideo Stream Type H264\n", 1, "\tAudio Stream Type MPGE2\n"},
      {3, 38, "\tVideo Stream Type HEVC\n", 4, "\tAudio Stream Type AC3\n"},
      {4, 2, "\tVideo Stream Type AVS\n", 1, "\tAudio Stream Type error\n"},
      {5, 44, "\tVideo Stream Type AVS2\n", 5, "\tAudio Stream Type EAC3\n"},
      {6, 0, "\tVideo Stream Type error\n", 2, "\tAudio Stream Type AAC\n"},
      {7, 0, "\tVideo Stream Type error\n", 3, "\tAudio Stream Type AAC\n"},
      {8, 0, "\tVideo Stream Type error\n", 53, "\tAudio Stream Type DRA\n"},
      {99, 0, "\tVideo Stream Type error\n", 1, "\tAudio Stream Type error\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    const char* text = nullptr;
    EXPECT_EQ(HisiDemux::VideoTypeToCodec(static_cast<VideoType_e>(row.type), &text), row.video);
    EXPECT_STREQ(text, row.videoLine);
    EXPECT_EQ(HisiDemux::AudioTypeToCodec(static_cast<AudioType_e>(row.type), &text), row.audio);
    EXPECT_STREQ(text, row.audioLine);
  }
  log.Lines();
  EXPECT_TRUE(demux.SetServiceVideoCodecType(VIDEO_TYPE_HEVC));
  EXPECT_TRUE(Logged(log, "DEBUG \tVideo Stream Type HEVC\n"));
  EXPECT_TRUE(demux.SetServiceAudioCodecType(AUDIO_TYPE_EAC3));
  // The audio setter wrote last, and its record still holds the HEVC code 38 set before it.
  AV_SETTING_S applied = CallsOf("av_set_config").back().Record<AV_SETTING_S>();
  EXPECT_EQ(applied.u32VideoCodec, 38u);
  EXPECT_EQ(applied.u32AudioCodec, 5u);
}

TEST_F(HisiDemuxTest, SyncModesMapOneBelowWithAutoForUnknown) {
  // The index is the mode. Modes 1 to 7 give the mode less one, so 1 becomes 0 and 7 becomes 6; 0
  // and 8 are outside and give 4, the same value mode 5 gets.
  const int expected[] = {4, 0, 1, 2, 3, 4, 5, 6, 4};
  for (int mode = 0; mode <= 8; ++mode)
    EXPECT_EQ(demux.DecoderSyncModeToAvSyncMode(static_cast<DecoderSyncMode_e>(mode)), expected[mode]) << mode;
  EXPECT_EQ(demux.SetDecoderSyncMode(0, AV_SYNC_MODE_PCR), 0);
  // Setting the sync mode through the adapter makes no library call.
  EXPECT_TRUE(Names().empty());
}

TEST_F(HisiDemuxTest, AFailingStartReportsTheVideoCodeAndTheSetterFails) {
  // The result has 16 bits, so UpdateProgSettings hands back the low half of 0x80010004, which is
  // 0x0004.
  Fail("av_start_video", static_cast<int>(0x80010004));
  EXPECT_FALSE(demux.SetPid(0x100, ES_TYPE_VIDEO));
  EXPECT_EQ(Count("av_start_audio"), 1u);
  EXPECT_EQ(Count("av_start_video"), 1u);
  EXPECT_EQ(demux.UpdateProgSettings(), 0x0004);
  Fail("av_start_video", 0);
  // The failed apply is tried again by the next setter, even one that changes nothing.
  EXPECT_TRUE(demux.SetPid(0x100, ES_TYPE_VIDEO));
  // Three stops: the failed setter, the failed UpdateProgSettings and the repeat that worked. The
  // last UpdateProgSettings finds nothing pending and adds none.
  EXPECT_EQ(Count("av_stop"), 3u);
  EXPECT_EQ(demux.UpdateProgSettings(), 0);
  EXPECT_EQ(Count("av_stop"), 3u);
}

// A failure never reads as success, whatever its code's low bits, and is retried.
TEST_F(HisiDemuxTest, AFailedStepGivesANonZeroResultAndKeepsTheChangeForTheNextApply) {
  // The expected result is the low 16 bits of the code, or 0xFFFF where those are zero. So 0x10005
  // gives 0x0005, while 0x10000 would read as success and becomes 0xFFFF.
  struct Row {
    const char* step;
    int code;
    uint16_t result;
    const char* line;
  };
  const Row rows[] = {
      {"av_stop", 0x10000, 0xFFFF, "stop av failed"},
      {"av_stop", static_cast<int>(0x80010002), 0x0002, "stop av failed"},
      {"av_set_config", 0x20000, 0xFFFF, "av set config error"},
      {"av_start_video", 0x40000, 0xFFFF, "av start error"},
      {"av_start_audio", 0x10005, 0x0005, "av start error"},
  };
  uint16_t pid = 0x100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.step);
    Fail(row.step, row.code);
    // A new PID for each row, because an unchanged one would leave the setter with nothing to
    // apply.
    ++pid;
    log.Lines();
    EXPECT_FALSE(demux.SetPid(pid, ES_TYPE_VIDEO));
    std::vector<std::string> lines = log.Lines();
    bool logged = false;
    for (const std::string& l : lines)
      logged = logged || (l.rfind("ERROR ", 0) == 0 && l.find(row.line) != std::string::npos);
    EXPECT_TRUE(logged);
    // The change is still pending, so this call runs the apply again and meets the same failure.
    EXPECT_EQ(demux.UpdateProgSettings(), row.result);
    Fail(row.step, 0);
    size_t stops = Count("av_stop");
    EXPECT_EQ(demux.UpdateProgSettings(), 0);
    // Exactly one more stop: with the step working again, the pending change is applied once, and
    // the PID from the failed setter arrives.
    EXPECT_EQ(Count("av_stop"), stops + 1);
    EXPECT_EQ(CallsOf("av_set_config").back().Record<AV_SETTING_S>().u16VideoPid, pid);
  }
}

TEST_F(HisiDemuxTest, ClearBufferStopsResetsAndRestartsTheUnchangedSettings) {
  EXPECT_TRUE(demux.SetPid(0x100, ES_TYPE_VIDEO));
  NewCalls();
  // The first stop and the reset belong to ClearBuffer; the second stop opens the ordinary apply.
  // That apply is forced although no setting changed, since otherwise the player would stay
  // stopped.
  EXPECT_TRUE(demux.ClearBuffer());
  EXPECT_EQ(NewCalls(), (std::vector<std::string>{"av_stop", "av_reset", "av_stop", "av_set_config", "av_start_audio",
                                                  "av_start_video"}));
}

TEST_F(HisiDemuxTest, BufferSizesGoToTheLibraryAndReturnItsCode) {
  EXPECT_EQ(demux.SetDecoderUdpBufferSize(0, 4), 0);
  EXPECT_EQ(demux.SetDecoderDemuxBufferSize(0, 2), 0);
  EXPECT_EQ(demux.SetDecoderAudioBufferSize(0, 512), 0);
  EXPECT_EQ(demux.SetDecoderVideoBufferSize(0, 8), 0);
  // The leading 0 passed to the setter is not handed on: the library gets the player and the size.
  EXPECT_EQ(CallsOf("av_set_audio_buffer_size")[0].args, (std::vector<long long>{kPlayer, 512}));
  Fail("av_set_video_buffer_size", 0x1234);
  log.Lines();
  // The library's code comes back whole, unlike the 16-bit result of an apply, and the log shows
  // it in hex. These sizes do not pass through the player's settings.
  EXPECT_EQ(demux.SetDecoderVideoBufferSize(1, 9), 0x1234);
  EXPECT_TRUE(Logged(log, "ERROR call SetDecoderVideoBufferSize failed: return #1234 "));
  EXPECT_EQ(Count("av_set_config"), 0u);
}

}  // namespace
