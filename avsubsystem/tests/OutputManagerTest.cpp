// The output manager: setters with their accepted values and dirty marks, and what
// ApplySettings hands to the adapters (recording fakes).
#include <gtest/gtest.h>

#include <functional>

#include "FakeAdapters.h"
#include "OutputManager.h"
#include "vidformat/UhdVidFormat.h"
#include "sysenv/testing/LogCapture.h"

namespace {

// Sets up a manager over recording fakes. Tests change what the decoder or the output reports,
// call setters, and then compare the exact list of adapter calls that an apply makes.
class OutputManagerTest : public ::testing::Test {
 protected:
  OutputManagerTest()
      : decoder(log), videoOut(log), audioOut(log), chip(log), captions(log), demux(log),
        manager(decoder, videoOut, audioOut, chip, captions, demux) {}

  // Applies and gives the adapter calls it made.
  std::vector<std::string> Apply(bool force) {
    // Drops entries from earlier applies, so the result belongs to this one. Settings and dirty
    // marks stay in the manager.
    log.Clear();
    manager.ApplySettings(force);
    return log.Calls();
  }
  // Changes what the decoder reports without marking anything in the manager; an unforced apply
  // needs a setter before it takes notice.
  void Decoded(unsigned width, unsigned height, VideoScanType_e scan, VideoFrameRate_e rate,
               VideoAspectRatio_e aspect) {
    decoder.raster = {width, height, scan, rate, aspect};
  }

  // The log comes first because the fakes keep references to it, and the manager comes last
  // because it is built from the fakes. Destruction runs in reverse, so nothing outlives what it
  // refers to.
  CallLog log;
  FakeVideoDecoder decoder;
  FakeVideoOutput videoOut;
  FakeAudioOutput audioOut;
  FakeDecoderChip chip;
  FakeClosedCaption captions;
  FakeDemux demux;
  OutputManager manager;
};

TEST_F(OutputManagerTest, SettersTakeTheirValuesMarkTheirGroupAndRejectTheRest) {
  LogCapture errors("hisiav.outputmanager");
  struct Case {
    const char* name;
    // Holds the setter call until the loop has cleaned the groups; a direct call in the table
    // would run while the table is being built.
    std::function<bool()> set;
    bool accepted;
    const char* rejection;  // the error line of a rejection
  };
  // The limits are tested from both sides: the level takes -60 and 10 and refuses -61 and 11, and
  // the NTSC data type takes 4 and refuses 5.
  const Case cases[] = {
      {"525 std 1", [&] { return manager.SetComposite525Std(0, static_cast<Composite525_e>(1)); }, true, ""},
      {"525 std 2", [&] { return manager.SetComposite525Std(0, static_cast<Composite525_e>(2)); }, true, ""},
      {"525 std 3", [&] { return manager.SetComposite525Std(0, static_cast<Composite525_e>(3)); }, false,
       "bool OutputManager::SetComposite525Std(size_t, Composite525_e): input parameter 3 is not valid"},
      {"625 std 0", [&] { return manager.SetComposite625Std(0, static_cast<Composite625_e>(0)); }, false,
       "bool OutputManager::SetComposite625Std(size_t, Composite625_e): input parameter 0 is not valid"},
      {"analogue 3", [&] { return manager.SetAnalogAudioState(0, static_cast<AnalogAudio_e>(3)); }, false,
       "bool OutputManager::SetAnalogAudioState(size_t, AnalogAudio_e): input parameter 3 is not valid"},
      {"level -60", [&] { return manager.SetAnalogAudioLevelGain(0, -60); }, true, ""},
      {"level 10", [&] { return manager.SetAnalogAudioLevelGain(0, 10); }, true, ""},
      {"level 11", [&] { return manager.SetAnalogAudioLevelGain(0, 11); }, false,
       "Set analog audio volume with invalid value: 11 dBv."},
      {"level -61", [&] { return manager.SetAnalogAudioLevelGain(0, -61); }, false,
       "Set analog audio volume with invalid value: -61 dBv."},
      {"line 21 3", [&] { return manager.SetCompositeLine21Cc(static_cast<Enable_e>(3)); }, false,
       "bool OutputManager::SetCompositeLine21Cc(Enable_e): input parameter 3 is not valid"},
      {"overlay type 3", [&] { return manager.SetOverlayCcType(static_cast<OverlayCcType_e>(3)); }, false,
       "bool OutputManager::SetOverlayCcType(OverlayCcType_e): input parameter 3 is not valid"},
      {"NTSC type 4", [&] { return manager.SetOverlayNtscCcDataType(static_cast<OverlayNtscCcType_e>(4)); }, true, ""},
      {"NTSC type 5", [&] { return manager.SetOverlayNtscCcDataType(static_cast<OverlayNtscCcType_e>(5)); }, false,
       "bool OutputManager::SetOverlayNtscCcDataType(OverlayNtscCcType_e): input parameter 5 is not valid"},
      {"DTV type 6", [&] { return manager.SetOverlayDtvCcDataType(static_cast<OverlayDtvCcType_e>(6)); }, true, ""},
      {"DTV type 0", [&] { return manager.SetOverlayDtvCcDataType(static_cast<OverlayDtvCcType_e>(0)); }, false,
       "bool OutputManager::SetOverlayDtvCcDataType(OverlayDtvCcType_e): input parameter 0 is not valid"},
      {"overlay state 0", [&] { return manager.SetOverlayCcState(static_cast<Enable_e>(0)); }, false,
       "bool OutputManager::SetOverlayCcState(Enable_e): input parameter 0 is not valid"},
      {"output index 1", [&] { return manager.SetVideoFormatMode(1, FORMAT_MODE_MANUAL); }, false, ""},
      {"HD conversion", [&] { return manager.SetHDAspectRatioConversion(0, ASPECT_CONVERSION_NONE); }, false, ""},
  };
  for (const Case& c : cases) {
    // Without this, a group left dirty by the previous accepted row would be applied after a
    // rejection and be blamed on it.
    manager.ApplySettings(true);  // every group clean
    // The same error text must come from this row's setter, not from an earlier one.
    errors.Clear();
    EXPECT_EQ(c.set(), c.accepted) << c.name;
    if (!c.accepted) {
      // A rejection marks nothing: the next apply calls no adapter.
      EXPECT_TRUE(Apply(false).empty()) << c.name;
      // An empty text means that no particular line is expected, as for the output index 1 and the
      // HD conversion, which are refused all the same.
      if (*c.rejection) {
        EXPECT_TRUE(errors.Has(c.rejection)) << c.name;
      }
    }
  }
  // A rejected value leaves the stored one.
  EXPECT_TRUE(manager.SetComposite525Std(0, COMPOSITE_525_NTSC_J));
  EXPECT_FALSE(manager.SetComposite525Std(0, static_cast<Composite525_e>(7)));
  // Still the value from the accepted call, so the check comes before the store and a bad value
  // cannot replace a good one.
  EXPECT_EQ(manager.GetVideoSettings(0).composite525, COMPOSITE_525_NTSC_J);
}

TEST_F(OutputManagerTest, EachSetterMarksOnlyItsGroups) {
  Decoded(1920, 1080, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_16_9);
  manager.ApplySettings(true);
  // Applying clears the marks, so there is nothing left to push until a setter runs.
  EXPECT_TRUE(Apply(false).empty()) << "a second apply right after the first calls nothing";

  EXPECT_TRUE(manager.SetVideoFormat(0, 3139));
  // A new video format also marks the aspect group, since the fit of the picture depends on the
  // output format.
  EXPECT_TRUE(manager.GetAspectRatioSettings(0).dirty);
  // The manual id is stored, but the mode is still automatic, so the call describes the decoded
  // picture: 1920x1080, interlaced (1), 25 frames (3), 16:9 (1), composite value 2.
  EXPECT_EQ(Apply(false), (std::vector<std::string>{"SetFormat(1920,1080,1,3,1,2)"}));

  EXPECT_TRUE(manager.SetAnalogAudioState(0, ANALOG_AUDIO_OFF));
  // Mute and level are one group and are pushed together, even though only the state was changed.
  EXPECT_EQ(Apply(false), (std::vector<std::string>{"SetMute(1)", "SetAnalogVolume(0)"}));
  EXPECT_TRUE(manager.SetAnalogAudioState(0, ANALOG_AUDIO_ON));
  EXPECT_TRUE(manager.SetAnalogAudioLevelGain(0, -12));
  // Two setters before one apply give a single pair of calls, with the final values of both.
  EXPECT_EQ(Apply(false), (std::vector<std::string>{"SetMute(0)", "SetAnalogVolume(-12)"}));

  EXPECT_TRUE(manager.SetCompositeLine21Cc(ENABLE_ON));
  EXPECT_EQ(Apply(false), (std::vector<std::string>{"SetOverlayCcState(0)", "SetVbiLine21CcState(1)"}));

  EXPECT_TRUE(manager.SetRasterMode(0, RASTER_MODE_COLOR));
  // The raster mode marks the video group, so the format is set again. The mode itself does not
  // appear here; ApplyVideoRasterGroupSetting pushes it.
  EXPECT_EQ(Apply(false), (std::vector<std::string>{"SetFormat(1920,1080,1,3,1,2)"}));
  EXPECT_TRUE(manager.SetHDAspectRatioMode(0, HD_DISPLAY_ZOOM));
  // The setter leaves its mark, but ApplySettings does not act on it; ApplyAspectRatioSettings has
  // to be called for that.
  EXPECT_TRUE(Apply(false).empty()) << "the aspect group is not part of ApplySettings";
}

TEST_F(OutputManagerTest, TheVideoApplyTurnsTheSourceIntoAnOutputFormatWithItsCompositeStandard) {
  const struct {
    const char* name;
    FormatMode_e mode;
    // Read in manual mode only; the automatic rows pass 0.
    uint32_t manual;
    // The source for the automatic rows. It is not always copied: 720p at 29.97 (rate 4) comes out
    // at 59.94 (rate 7), and progressive 576 at 50 comes out interlaced at 25.
    Raster_t decoded;
    // Decides the last number of the call for a 480 line output: standard 1 gives 2 and standard 2
    // gives 4.
    Composite525_e std525;
    // Decides the last number for a 576 line output instead: standard 1 gives 1 and standard 2
    // gives 3.
    Composite625_e std625;
    const char* call;  // "" for none
  } cases[] = {
      {"480i, 525 std 2", FORMAT_MODE_AUTO, 0, {720, 480, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_4_3},
       COMPOSITE_525_NTSC_J, COMPOSITE_625_PAL, "SetFormat(720,480,1,4,2,4)"},
      {"480i, 525 std 1", FORMAT_MODE_AUTO, 0, {720, 480, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_4_3},
       COMPOSITE_525_NTSC, COMPOSITE_625_PAL, "SetFormat(720,480,1,4,2,2)"},
      {"576i, 625 std 1", FORMAT_MODE_AUTO, 0, {720, 576, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_16_9},
       COMPOSITE_525_NTSC, COMPOSITE_625_PAL, "SetFormat(720,576,1,3,1,1)"},
      {"576p50 to 576i, 625 std 2", FORMAT_MODE_AUTO, 0,
       {720, 576, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_4_3}, COMPOSITE_525_NTSC,
       COMPOSITE_625_PAL_N, "SetFormat(720,576,1,3,2,3)"},
      {"720p29.97 to 720p59.94", FORMAT_MODE_AUTO, 0,
       {1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_UNKNOWN}, COMPOSITE_525_NTSC,
       COMPOSITE_625_PAL, "SetFormat(1280,720,2,7,1,2)"},
      {"decoder not ready", FORMAT_MODE_AUTO, 0, {1920, 1080, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_UNKNOWN,
       VIDEO_ASPECT_16_9}, COMPOSITE_525_NTSC, COMPOSITE_625_PAL, ""},
      // Manual: the stored id decides whatever is decoded.
      {"manual 1080i 25", FORMAT_MODE_MANUAL,
       UhdVidFormat(VideoFormatBase::RES_1920X1080, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_16X9,
                    VideoFormatBase::FR_25_00).GetId(),
       {720, 480, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_4_3}, COMPOSITE_525_NTSC,
       COMPOSITE_625_PAL, "SetFormat(1920,1080,1,3,1,2)"},
      {"manual 480i 4x3", FORMAT_MODE_MANUAL,
       UhdVidFormat(VideoFormatBase::RES_720X480, VideoFormatBase::SCAN_INTERLACED, VideoFormatBase::AR_4X3,
                    VideoFormatBase::FR_29_97).GetId(),
       {}, COMPOSITE_525_NTSC_J, COMPOSITE_625_PAL, "SetFormat(720,480,1,4,2,4)"},
      // An id naming no raster: the small-input result.
      {"manual, no raster", FORMAT_MODE_MANUAL, 0xFFFFFFFFu, {}, COMPOSITE_525_NTSC, COMPOSITE_625_PAL,
       "SetFormat(720,480,1,4,1,2)"},
      // UHD 4096 at rate 4 has no mode of its own row: rate 5.
      {"4096p29.97", FORMAT_MODE_AUTO, 0, {4096, 2160, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_29_97,
       VIDEO_ASPECT_16_9}, COMPOSITE_525_NTSC, COMPOSITE_625_PAL, "SetFormat(4096,2160,2,5,1,2)"},
  };
  for (const auto& c : cases) {
    // Only the fake changes here; the setters below mark the video group, which is why an unforced
    // apply is enough.
    decoder.raster = c.decoded;
    ASSERT_TRUE(manager.SetVideoFormatMode(0, c.mode));
    ASSERT_TRUE(manager.SetVideoFormat(0, c.manual));
    ASSERT_TRUE(manager.SetComposite525Std(0, c.std525));
    ASSERT_TRUE(manager.SetComposite625Std(0, c.std625));
    const std::vector<std::string> calls = Apply(false);
    if (*c.call) {
      // The braces make a list of one string, so exactly one adapter call is allowed.
      EXPECT_EQ(calls, std::vector<std::string>{c.call}) << c.name;
    } else {
      EXPECT_TRUE(calls.empty()) << c.name;
    }
    // Holds for the row whose decoder is not ready too: the mark is cleared although no format was
    // set. When the decoder becomes ready, a setter or a forced apply is needed to set the output.
    EXPECT_FALSE(manager.GetVideoSettings(0).dirty) << c.name;
  }
}

TEST_F(OutputManagerTest, ForcedApplyPushesEveryGroupAndOverlayFollowsItsType) {
  Decoded(1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9);
  ASSERT_TRUE(manager.SetOverlayCcState(ENABLE_ON));
  ASSERT_TRUE(manager.SetOverlayCcType(OVERLAY_CC_DTV));
  ASSERT_TRUE(manager.SetOverlayDtvCcDataType(OVERLAY_DTV_SERVICE3));
  // Stored although the overlay type is DTV at this point; it comes into use when the type changes
  // below.
  ASSERT_TRUE(manager.SetOverlayNtscCcDataType(OVERLAY_NTSC_CC2));
  ASSERT_TRUE(manager.SetAnalogAudioState(0, ANALOG_AUDIO_ON));
  // Clears the marks left by the setters, so the calls of the next apply can come from the force
  // flag alone.
  manager.ApplySettings(false);
  // The order is part of the check: video, then analogue audio, then captions. SetOverlayCc(2,3)
  // carries the DTV type and its service 3, and the NTSC choice is left out.
  EXPECT_EQ(Apply(true), (std::vector<std::string>{"SetFormat(1280,720,2,6,1,2)", "SetMute(0)", "SetAnalogVolume(0)",
                                                   "SetOverlayCc(2,3)", "SetOverlayCcState(1)",
                                                   "SetVbiLine21CcState(0)"}));
  // Changes the type alone. The NTSC choice CC2 stored earlier is then sent as SetOverlayCc(1,2),
  // and the clean video and audio groups stay silent.
  ASSERT_TRUE(manager.SetOverlayCcType(OVERLAY_CC_NTSC));
  EXPECT_EQ(Apply(false),
            (std::vector<std::string>{"SetOverlayCc(1,2)", "SetOverlayCcState(1)", "SetVbiLine21CcState(0)"}));
}

TEST_F(OutputManagerTest, DigitalModesAndTheOperationsOutsideApply) {
  EXPECT_EQ(OutputManager::AudioDigitalModeToAvDigitalMode(AUDIO_DIGITAL_PCM), AOUT_DIGITAL_MODE_PCM);
  EXPECT_EQ(OutputManager::AudioDigitalModeToAvDigitalMode(AUDIO_DIGITAL_PASSTHROUGH), AOUT_DIGITAL_MODE_PASSTHROUGH);
  EXPECT_EQ(OutputManager::AudioDigitalModeToAvDigitalMode(AUDIO_DIGITAL_AUTO), AOUT_DIGITAL_MODE_AUTO);
  // A value outside the known modes falls back to PCM, so a conversion always gives a mode the
  // adapter can take.
  EXPECT_EQ(OutputManager::AudioDigitalModeToAvDigitalMode(static_cast<AudioDigitalMode_e>(9)), AOUT_DIGITAL_MODE_PCM);
  EXPECT_EQ(manager.SetHdmiSetDigitalMode(AOUT_DIGITAL_MODE_AUTO), 0);
  EXPECT_EQ(log.Last(), "SetDigitalMode(0,4,2)");

  // Colour space: BT.709 below UHD, BT.2020 for a UHD output.
  Decoded(1920, 1080, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_16_9);
  // No setter and no ApplySettings is needed: the colour space is worked out from the decoded
  // raster at the moment of the call, and the same goes for IsUHDFormat.
  EXPECT_TRUE(manager.ApplyVideoColorSpaceSetting(0));
  EXPECT_EQ(log.Last(), "SetColourSpace(1)");
  EXPECT_FALSE(manager.IsUHDFormat());
  Decoded(3840, 2160, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9);
  EXPECT_TRUE(manager.ApplyVideoColorSpaceSetting(0));
  EXPECT_EQ(log.Last(), "SetColourSpace(0)");
  EXPECT_TRUE(manager.IsUHDFormat());

  ASSERT_TRUE(manager.SetRasterMode(0, RASTER_MODE_FREEZE));
  ASSERT_TRUE(manager.SetRasterColor(0, RASTER_COLOR_BLUE));
  // Removes the earlier colour space entries, since the next check compares the whole list.
  log.Clear();
  EXPECT_TRUE(manager.ApplyVideoRasterGroupSetting(0));
  // The mode is sent before the colour.
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"SetRasterMode(1)", "SetRasterColor(2)"}));

  // Aspect: a 4:3 source on a 16:9 output takes the HD display mode, and the reverse the SD one.
  ASSERT_TRUE(manager.SetHDAspectRatioMode(0, HD_DISPLAY_STRETCH));
  // Both display modes are set up front, so the source and output aspects alone decide which one
  // is sent.
  ASSERT_TRUE(manager.SetSDAspectRatioMode(0, SD_DISPLAY_CENTRE_CUT));
  Decoded(720, 576, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3);
  // Written straight into the fake, as if this output format were already active, so no SetFormat
  // entry is made.
  videoOut.raster = {1920, 1080, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_16_9};
  log.Clear();
  EXPECT_TRUE(manager.ApplyAspectRatioSettings(false));
  // Aspect 1 is the 16:9 of the output, not the 4:3 of the source, and HD mode 3 is the stretch
  // set above.
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"SetAspectRatio(1)", "SetHdDisplayMode(3)"}));
  Decoded(1920, 1080, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_16_9);
  videoOut.raster = {720, 576, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3};
  log.Clear();
  // No setter runs between the two applies, yet the second must call the adapters again: the
  // changed source and output are enough without a force.
  EXPECT_TRUE(manager.ApplyAspectRatioSettings(false));
  EXPECT_EQ(log.Calls(), (std::vector<std::string>{"SetAspectRatio(2)", "SetSdDisplayMode(2)"}));
}

}  // namespace
