// The decoder chip against the recording double: start-up order, playback start, upgrade
// and the teardown.
#include <cstring>
#include <memory>
#include <unistd.h>

#include "AdapterTestSupport.h"
#include "HisiDecoderChip.h"

namespace {

using DecbridgeDouble::CallsOf;
using DecbridgeDouble::Fail;

// Runs the decoder chip through its life against a double that records library calls by name,
// arguments and order. Build hands the chip the adapters the fixture owns; HisiControlInit then
// brings the library up, Initialize starts playback and passes the handles on, and destroying the
// chip tears everything down. Tests compare the recorded names with the two lists here, or with
// the part made after a mark. Forced failure codes show which steps end a sequence and which are
// passed over.
const std::vector<std::string> kInitSteps = {
    "system_init", "aout_init", "aout_open", "aout_set_volume", "vout_init", "vout_open_channel",
    "vout_display_get", "vout_display_set", "vout_window_create", "av_init", "av_create",
    "vout_window_attach_input", "vout_window_open", "aout_track_create", "aout_track_attach_input",
    "cc_init", "cc_creat", "cc_set_window", "cc_start", "cc_getAttr", "cc_setAttr"};

// The player stops first, and its track and window inputs are detached before it is destroyed. The
// window goes before its display channel, and the caption calls come after system_deinit.
const std::vector<std::string> kTeardown = {
    "av_stop", "aout_track_detach_input", "aout_track_destroy", "vout_window_close", "vout_window_detach_input",
    "av_destory", "av_deinit", "vout_window_destroy", "vout_close_channel", "vout_deinit", "aout_close",
    "aout_deinit", "system_deinit", "cc_deinit", "cc_stop", "cc_destroy"};

class HisiDecoderChipTest : public DoubleTest {
 protected:
  // Members are built in declaration order, not in the order of this list, so demux and probe must
  // stay declared above audio and videoDecoder, which take them here.
  HisiDecoderChipTest()
      : log("hisiav.decoderchip"),
        audio(1, XP::CSharedPtr<HisiAudioDecoder>(new HisiAudioDecoder(probe))),
        videoDecoder(probe, demux) {}

  // Kept out of the constructor so that a test decides when the chip exists. Nothing is started
  // here: HisiControlInit and Initialize are separate steps.
  void Build() {
    chip.reset(new HisiDecoderChip(demux, audio, 1, videoDecoder, videoOutput, audioOutput, captions, probe));
  }
  // Gives the names recorded after a mark taken earlier from Names().size(). The record must not
  // be cleared in between, or the start would lie past the end of the list.
  std::vector<std::string> Since(size_t mark) {
    std::vector<std::string> names = Names();
    return std::vector<std::string>(names.begin() + static_cast<long>(mark), names.end());
  }

  Capture log;
  HisiDemux demux;
  FfAvProbe probe;
  std::vector<XP::CSharedPtr<HisiAudioDecoder> > audio;
  HisiVideoDecoder videoDecoder;
  HisiVideoOutput videoOutput;
  HisiAudioOutput audioOutput;
  HisiClosedCaption captions;
  // Declared last, so it is destroyed first, while the adapters passed to it still exist.
  std::unique_ptr<HisiDecoderChip> chip;
};

TEST_F(HisiDecoderChipTest, ControlInitBringsTheLibraryUpInOrder) {
  Build();
  EXPECT_EQ(chip->HisiControlInit(), 0);
  EXPECT_EQ(Names(), kInitSteps);
  // The last value is the handle the open gives back; 0x4001 turns up again as the target of the
  // volume call. The same chain runs below: display 0x2001, window 0x3001, player 0x1001 and track
  // 0x5001 each reappear in later calls.
  EXPECT_EQ(CallsOf("aout_open")[0].args, (std::vector<long long>{1, -1, 0x4001}));
  // The default volume goes to the output just opened, for every device.
  EXPECT_EQ(CallsOf("aout_set_volume")[0].args, (std::vector<long long>{0x4001, -1, 1, 100}));
  // Start-up sets the display to 1080 interlaced at 50, the codes 9 and 64.
  VOUT_DISPLAY_SETTING_S display = CallsOf("vout_display_set")[0].Record<VOUT_DISPLAY_SETTING_S>();
  EXPECT_EQ(display.u32Format, 9u);
  EXPECT_EQ(display.u32RateFlags, 64u);
  EXPECT_EQ(CallsOf("vout_window_create")[0].args, (std::vector<long long>{0x2001, 0x3001}));
  EXPECT_EQ(CallsOf("av_create")[0].args, (std::vector<long long>{4, 0, 0x1001}));
  EXPECT_EQ(CallsOf("vout_window_attach_input")[0].args, (std::vector<long long>{0x3001, 0, 0x1001}));
  EXPECT_EQ(CallsOf("aout_track_attach_input")[0].args, (std::vector<long long>{0x5001, 0, 0x1001}));
  EXPECT_TRUE(Logged(log, "DEBUG int HisiDecoderChip::HisiControlInit(): Finish Hisi control init"));
}

// A failing step ends the start-up at once: the failed call is the last one recorded, so no volume
// is set on an output that did not open.
TEST_F(HisiDecoderChipTest, ControlInitStopsAtAFailingStep) {
  Build();
  Fail("aout_open", 0x66);
  EXPECT_EQ(chip->HisiControlInit(), -1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"system_init", "aout_init", "aout_open"}));
  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(lines.back(), "ERROR call aout_open failed: 0x66.");

  // Start again with an empty record; the second run has to get past aout_open to reach the
  // caption steps.
  DecbridgeDouble::Reset();
  Fail("cc_start", 0x67);
  EXPECT_EQ(chip->HisiControlInit(), -1);
  EXPECT_TRUE(Logged(log, "ERROR call Initialize failed 0x67"));
}

TEST_F(HisiDecoderChipTest, InitializeJoinsTheInternalStreamStartsAndHandsOutTheHandles) {
  Build();
  ASSERT_EQ(chip->HisiControlInit(), 0);
  // Marks the end of start-up, so that what follows compares Initialize's own calls.
  size_t mark = Names().size();
  EXPECT_TRUE(chip->Initialize());
  std::vector<std::string> calls = Since(mark);
  // Must hold before the first four names are copied, or the range would run past the end. Calls
  // after the fourth are not tied to an order here.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"av_prepare", "av_set_event_config", "av_start_video", "av_start_audio"}));
  DecbridgeDouble::Call prepare = CallsOf("av_prepare")[0];
  EXPECT_EQ(prepare.text, "227.11.22.33");
  EXPECT_EQ(prepare.args[0], 1234);
  ASSERT_EQ(prepare.record.size(), 258u);
  // The event callback is registered before video starts, so it is in place when frames begin to
  // arrive.
  EXPECT_EQ(CallsOf("av_set_event_config")[0].args, (std::vector<long long>{0x1001, 2, 1}));
  EXPECT_EQ(CallsOf("aout_set_digital_mode").size(), 2u);
  EXPECT_EQ(CallsOf("aout_set_digital_mode")[0].args, (std::vector<long long>{0x4001, 2, 0}));
  EXPECT_EQ(CallsOf("aout_set_digital_mode")[1].args, (std::vector<long long>{0x4001, 4, 0}));

  // Each adapter now calls the library with its handle.
  demux.GetServiceId();
  // The latest call is the one to look at, since earlier calls of the same name may be on record.
  EXPECT_EQ(CallsOf("av_get_config").back().args[0], 0x1001);
  audio[0]->GetFrameCount();
  EXPECT_EQ(CallsOf("av_get_status_info").back().args[0], 0x1001);
  // One SetFormat call writes both the display and the window, so it proves two handles at once.
  videoOutput.SetFormat(1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9, VOUT_FORMAT_PAL);
  EXPECT_EQ(CallsOf("vout_display_set").back().args[0], 0x2001);
  EXPECT_EQ(CallsOf("vout_window_set").back().args[0], 0x3001);
  audioOutput.SetMute(false);
  EXPECT_EQ(CallsOf("aout_set_mute").back().args[0], 0x4001);
  // Only the height is filled in; the rest stays zero. The event goes through the callback
  // Initialize registered and reaches the window by its handle.
  AV_FRAME_INFO_S frame;
  std::memset(&frame, 0, sizeof frame);
  frame.u32SourceHeight = 720;
  EXPECT_EQ(DecbridgeDouble::FireFrameEvent(frame), 0);
  EXPECT_EQ(CallsOf("vout_window_open").back().args[0], 0x3001);
  // The probe runs.
  for (int i = 0; i < 500 && CallsOf("av_get_stream_info").empty(); ++i)
    usleep(10000);
  // The probe works on its own thread, so the loop above waits up to 500 times 10 ms, about 5
  // seconds. The assertion stops the test before an empty list is indexed.
  ASSERT_FALSE(CallsOf("av_get_stream_info").empty());
  EXPECT_EQ(CallsOf("av_get_stream_info")[0].args[0], 0x1001);
}

// Neither failure changes the result: the event failure is logged as an error, the audio failure
// as a warning, and both starts are still tried once.
TEST_F(HisiDecoderChipTest, AFailingEventConfigStillStartsVideoAndAudio) {
  Build();
  ASSERT_EQ(chip->HisiControlInit(), 0);
  Fail("av_set_event_config", 0x21);
  Fail("av_start_audio", 0x22);
  EXPECT_TRUE(chip->Initialize());
  EXPECT_EQ(Count("av_start_video"), 1u);
  EXPECT_EQ(Count("av_start_audio"), 1u);
  std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR av_set_event_config failed 0x21"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN void HisiDecoderChip::DisplayStart() av_start failed"),
            lines.end());
}

TEST_F(HisiDecoderChipTest, UpgradeInstallsTheStoredPackage) {
  Build();
  // Upgrade needs no HisiControlInit first, and it returns true even when the library reports a
  // code.
  Fail("system_upgrade", 0x5);
  EXPECT_TRUE(chip->Upgrade());
  EXPECT_EQ(CallsOf("system_upgrade")[0].text, "/cache/update.zip");
}

TEST_F(HisiDecoderChipTest, TeardownGoesOnAfterAFailingStep) {
  Build();
  ASSERT_EQ(chip->HisiControlInit(), 0);
  size_t mark = Names().size();
  Fail("vout_window_close", 0x44);
  Fail("aout_close", 0x45);
  // Destroying the chip runs the teardown. Two steps fail on the way, yet the whole list must
  // still be recorded.
  chip.reset();
  EXPECT_EQ(Since(mark), kTeardown);
  EXPECT_EQ(CallsOf("av_destory")[0].args[0], 0x1001);
  EXPECT_EQ(CallsOf("vout_window_destroy")[0].args, (std::vector<long long>{0x2001, 0x3001, 0}));
  std::vector<std::string> lines = log.Lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR vout_window_close failed 0x44"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR aout_close failed 0x45"), lines.end());
  // The closing line carries the result of the caption step, not the two earlier failures; the
  // next test makes that step fail.
  EXPECT_EQ(lines.back(), "DEBUG Deinit oK 0x0");
  // The probe's thread may still run a round: it queries no destroyed player.
  probe.ProbeOnce();
  EXPECT_EQ(Count("av_get_stream_info"), 0u);

  // The captions adapter's own destructor calls Deinitialize again: it does nothing.
  mark = Names().size();
  EXPECT_EQ(captions.Deinitialize(), 0);
  EXPECT_EQ(Names().size(), mark);
}

TEST_F(HisiDecoderChipTest, AFailingCaptionDeinitEndsTheTeardownWithMinusOne) {
  // No start-up here: the destructor goes through the teardown even for a chip that was only
  // built.
  Build();
  Fail("cc_deinit", 0x46);
  chip.reset();
  EXPECT_EQ(Count("system_deinit"), 1u);
  std::vector<std::string> lines = log.Lines();
  EXPECT_EQ(lines.back(), "ERROR call Deinitialize failed 0x46");
}

}  // namespace
