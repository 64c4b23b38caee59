// plover's adapters on the PC library itself, in a network namespace of the test's own:
// the chip brings the library up, joins the internal group, the demultiplexer applies a
// service, ffmpeg sends it, and the decoders describe what arrived; the teardown is clean.
#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/StringQueueAppender.hh>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "ChildChecks.h"
#include "HisiDecoderChip.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"

namespace {

// Error and warning lines of the adapters.
class Problems {
 public:
  // The string pointer form of addAppender hands ownership to the root category, so this class
  // keeps m_Appender only to read its queue and never deletes it; removeAppender in the destructor
  // frees it. The threshold drops lines below WARN.
  Problems() : m_Appender(new log4cpp::StringQueueAppender("problems")) {
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%c %p %m");
    m_Appender->setLayout(layout);
    m_Appender->setThreshold(log4cpp::Priority::WARN);
    log4cpp::Category::getRoot().addAppender(m_Appender);
  }
  ~Problems() { log4cpp::Category::getRoot().removeAppender(m_Appender); }
  // Empties the queue while printing, so a second call counts only what was logged since the
  // first.
  int Print() {
    int n = 0;
    for (auto& q = m_Appender->getQueue(); !q.empty(); q.pop(), ++n)
      std::fprintf(stderr, "logged: %s\n", q.front().c_str());
    return n;
  }

 private:
  log4cpp::StringQueueAppender* m_Appender;
};

int Body(const std::string& root) {
  SysEnv::SetRoot(root);
  // Declared outside the inner blocks, so it is still attached while the chip and the adapters are
  // destroyed; a warning from a destructor therefore counts too.
  Problems problems;
  {
    HisiDemux demux;
    FfAvProbe probe;
    std::vector<XP::CSharedPtr<HisiAudioDecoder> > audio(1, XP::CSharedPtr<HisiAudioDecoder>(new HisiAudioDecoder(probe)));
    HisiVideoDecoder video(probe, demux);
    HisiVideoOutput videoOutput;
    HisiAudioOutput audioOutput;
    HisiClosedCaption captions;
    {
      // Declared last and in a block of its own: the chip goes first, while the demultiplexer,
      // decoders and outputs it was given still exist.
      HisiDecoderChip chip(demux, audio, 1, video, videoOutput, audioOutput, captions, probe);
      CHECK_EQ(chip.HisiControlInit(), 0);
      CHECK_EQ(chip.Initialize(), true);
      // Video and PCR share PID 0x100, as the clock reference travels in the video's own packets;
      // audio slot 0 gets 0x101.
      CHECK_EQ(demux.SetPid(0x100, ES_TYPE_VIDEO), true);
      CHECK_EQ(demux.SetPid(0x100, ES_TYPE_PCR), true);
      CHECK_EQ(demux.SetPid(0x101, ES_TYPE_AUDIO, 0), true);
      CHECK_EQ(demux.SetServiceVideoCodecType(VIDEO_TYPE_MPEG2), true);
      CHECK_EQ(demux.SetServiceAudioCodecType(AUDIO_TYPE_MPEG1), true);
      CHECK_EQ(demux.SetServiceId(1), true);
      CHECK_EQ(video.SetCodec(video.GetCodec()), true);
      // ffmpeg's -re paces the reading at the stream's own rate, so the stream arrives in real
      // time and not as one burst.
      CHECK_EQ(ChildChecks::SendWithFfmpeg("mpeg2_576i", "227.11.22.33", 1234, "-re"), 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the probe's next round

      unsigned width = 0, height = 0;
      VideoScanType_e scan;
      VideoFrameRate_e rate;
      VideoAspectRatio_e aspect;
      CHECK_EQ(video.GetFormat(width, height, scan, rate, aspect), true);
      CHECK_EQ(width, 720);
      CHECK_EQ(height, 576);
      CHECK_EQ(scan, VIDEO_SCAN_INTERLACED);
      CHECK_EQ(rate, VIDEO_FRAME_RATE_25);
      CHECK_EQ(aspect, VIDEO_ASPECT_4_3);
      CHECK_EQ(video.GetProfile(), VIDEO_PROFILE_MPEG2_MAIN);
      CHECK_EQ(video.GetLevel(), VIDEO_LEVEL_MAIN);
      CHECK_EQ(video.GetChromaFormat(), VIDEO_CHROMA_420);
      CHECK_EQ(video.GetBitDepth(), CHROMA_BIT_DEPTH_8);
      // A lower bound, not an exact count: 48 frames at 25 a second are 1.92 s of video.
      CHECK_EQ(video.GetFrameCount() >= 48, true);
      CHECK_EQ(video.IsUdpBuffOverflow(), false);
      CHECK_EQ(video.GetServiceName(1) == "Service01", true);
      CHECK_EQ(audio[0]->GetCodec(), AUDIO_STATUS_MPEG1);
      CHECK_EQ(audio[0]->GetSamplingRate(), 48000);
      CHECK_EQ(audio[0]->GetCodingMode(), AUDIO_CODING_1_0);
      CHECK_EQ(audio[0]->GetBitRate(), 192000);
      // The same span as the video bound: an MPEG-1 layer II or III frame holds 1152 samples, 24
      // ms at 48000 Hz, and 80 of them make 1.92 s.
      CHECK_EQ(audio[0]->GetFrameCount() >= 80, true);
      CHECK_EQ(demux.GetPid(ES_TYPE_VIDEO), 0x100);
      CHECK_EQ(demux.GetServiceId(), 1);
      CHECK_EQ(videoOutput.SetFormat(width, height, scan, rate, aspect, VOUT_FORMAT_PAL), true);
    }  // the chip's teardown
  }
  // Counted after the teardown and before Failures() is read, so that a logged problem fails the
  // run.
  CHECK_EQ(problems.Print(), 0);
  return ChildChecks::Failures();
}

TEST(AdaptersOnLibrary, PlayTheInternalStreamAndTearDownCleanly) {
  if (!TestStreams::Available("mpeg2_576i"))
    GTEST_SKIP() << "no test stream (ffmpeg missing when building)";
  std::string root = (std::filesystem::temp_directory_path() / "plover-pc-XXXXXX").string();
  // mkdtemp replaces the X's in place, hence the pointer into the string's own buffer.
  ASSERT_NE(mkdtemp(&root[0]), nullptr);
  std::filesystem::create_directories(root + "/data");
  int rc = SysEnv::Testing::RunInFreshNetNamespace([&] { return Body(root); });
  // Removed before the result is looked at, so the skip below leaves no directory behind.
  std::filesystem::remove_all(root);
  if (rc == SysEnv::Testing::kNetNamespaceRefused)
    GTEST_SKIP() << "no network namespace could be made here";
  EXPECT_EQ(rc, 0) << "failed checks, see the lines above";
}

}  // namespace
