// The audio decoder, audio output and caption adapters against the recording double.
#include <cstring>

#include "AdapterTestSupport.h"
#include "HisiAudioDecoder.h"
#include "HisiAudioOutput.h"
#include "HisiClosedCaption.h"

namespace {

using DecbridgeDouble::CallsOf;
using DecbridgeDouble::Fail;

// Drives the audio decoder, audio output and caption adapters and checks both what they answer and
// which library calls the double recorded. The decoder tests set a status and a stream record and
// read the mapped values; the output and caption tests look at call names, order and arguments.
// Failures are injected per library function with Fail, and the code must come back in the result
// or the log. Recorded calls pile up until Reset, and log lines until they are read, so tests
// clear them between steps.
class HisiAudioDecoderTest : public DoubleTest {
 protected:
  HisiAudioDecoderTest() : decoder(probe) { decoder.BondAvHandle(0x1001); }
  // Gives the status and the probe's record the same PID, 0x101, because the decoder finds the
  // channels and bit rate in the probe by the PID in the status.
  void Status(uint32_t format, uint32_t bits, uint32_t channels) {
    AV_STATUS_INFO_S status;
    std::memset(&status, 0, sizeof status);
    status.u16AudioPid = 0x101;
    status.u32AudioFormat = format;
    status.u32BitWidth = bits;
    status.u32SampleRate = 48000;
    status.u32AudioFrameCount = 12;
    // Thirty-three one bits, the largest MPEG time stamp, so a cut to 32 bits would show.
    status.u64AudioPts = 0x1FFFFFFFFull;
    DecbridgeDouble::SetStatus(status);
    AV_STREAM_INFO_S info;
    std::memset(&info, 0, sizeof info);
    info.u32AudioCount = 1;
    // The bit rate has a bit set above the low 32; GetBitRate drops it and leaves 192000.
    info.astAudio[0] = {0x101, format, channels, 48000, 1, 0x81, 0x1000000000ull + 192000};
    DecbridgeDouble::SetStreamInfo(info);
    // Loads the record into the cache; without it the decoder would still see the previous one.
    probe.ProbeOnce();
  }
  // Declared before the decoder, whose constructor is given it.
  FfAvProbe probe;
  HisiAudioDecoder decoder;
};

TEST_F(HisiAudioDecoderTest, GettersMapTheStatusAndTheProbe) {
  // Library format and expected answer. 6 and 53 stand for values outside the table and give NONE.
  const uint32_t formats[][2] = {{0, AUDIO_STATUS_MPEG1}, {1, AUDIO_STATUS_MPEG2}, {2, AUDIO_STATUS_AAC},
                                 {3, AUDIO_STATUS_AAC_LATM}, {4, AUDIO_STATUS_AC3}, {5, AUDIO_STATUS_EAC3},
                                 {6, AUDIO_STATUS_NONE}, {53, AUDIO_STATUS_NONE}};
  for (const auto& f : formats) {
    Status(f[0], 16, 2);
    EXPECT_EQ(decoder.GetCodec(), static_cast<AudioTypeStatus_e>(f[1])) << f[0];
  }
  // Counts without a coding of their own, 3, 4 and 7, give UNKNOWN and are not rounded to a
  // neighbour.
  const uint32_t channels[][2] = {{1, AUDIO_CODING_1_0}, {2, AUDIO_CODING_2_0}, {3, AUDIO_CODING_UNKNOWN},
                                  {4, AUDIO_CODING_UNKNOWN}, {5, AUDIO_CODING_3_2}, {6, AUDIO_CODING_3_2_LFE},
                                  {7, AUDIO_CODING_UNKNOWN}, {8, AUDIO_CODING_3_4_LFE}};
  for (const auto& c : channels) {
    Status(4, 16, c[0]);
    EXPECT_EQ(decoder.GetCodingMode(), static_cast<AudioChannelCoding_e>(c[1])) << c[0];
  }
  // The expected values are codes: 16, 20 and 24 bits give 1, 2 and 3, while 32 and 0 give 0.
  const uint32_t widths[][2] = {{16, 1}, {20, 2}, {24, 3}, {32, 0}, {0, 0}};
  for (const auto& b : widths) {
    Status(4, b[0], 2);
    EXPECT_EQ(decoder.GetBitsPerSample(), b[1]) << b[0];
  }
  EXPECT_EQ(decoder.GetBitRate(), 192000u);  // the low 32 bits
  EXPECT_EQ(decoder.GetSamplingRate(), 48000u);
  EXPECT_EQ(decoder.GetFrameCount(), 12u);
  EXPECT_EQ(decoder.GetPts(), 0x1FFFFFFFFull);

  // A PID the probe does not know.
  AV_STATUS_INFO_S other;
  std::memset(&other, 0, sizeof other);
  // The status read succeeds here, but the cache has no entry for this PID, so the values taken
  // from the probe fall back.
  other.u16AudioPid = 0x999;
  DecbridgeDouble::SetStatus(other);
  EXPECT_EQ(decoder.GetCodingMode(), AUDIO_CODING_UNKNOWN);
  EXPECT_EQ(decoder.GetBitRate(), 0u);

  // With the status unreadable the getters answer 0, not the last value.
  Fail("av_get_status_info", DB_ERR_INVALID_HANDLE);
  EXPECT_EQ(decoder.GetSamplingRate(), 0u);
  EXPECT_EQ(decoder.GetPts(), 0u);
  // The three calls that follow have fixed answers, and the unchanged count shows that they do not
  // read the status.
  size_t reads = Count("av_get_status_info");
  EXPECT_EQ(decoder.GetDialNorm(), 0);
  EXPECT_EQ(decoder.GetSyncStatus(), SYNC_STATUS_UNKNOWN);
  EXPECT_FALSE(decoder.SetAudioMode(1));
  EXPECT_EQ(Count("av_get_status_info"), reads);

  // Setting the same codec a second time answers false, so false does not by itself mean a library
  // failure.
  EXPECT_TRUE(decoder.SetCodec(AUDIO_TYPE_AC3));
  EXPECT_FALSE(decoder.SetCodec(AUDIO_TYPE_AC3));
}

class HisiAudioOutputTest : public DoubleTest {
 protected:
  HisiAudioOutputTest() : log("hisiav.hisiaudiooutput") { output.BondOutHandle(0x4001); }
  Capture log;
  HisiAudioOutput output;
};

// The rows sit on both sides of each limit: 0 to 100 for linear levels, -60 to 10 for dBv. A dBv
// level reaches the library 10 lower, so 10 is passed as 0 and -60 as -70, while linear levels go
// unchanged. Out-of-range levels answer -1 without a library call.
TEST_F(HisiAudioOutputTest, VolumeLevelsAreCheckedAndDbvIsPassedTenDbLower) {
  struct Row {
    int device;
    bool linear;
    int level;
    int result;
    long long passed;  // -1000: no library call
    const char* line;
  };
  const Row rows[] = {
      {1, true, 0, 0, 0, nullptr},
      {1, true, 100, 0, 100, nullptr},
      {1, true, 101, -1, -1000, "ERROR Set analog audio volume with invalid value: 101."},
      {1, true, -1, -1, -1000, "ERROR Set analog audio volume with invalid value: -1."},
      {1, false, -60, 0, -70, nullptr},
      {1, false, 10, 0, 0, nullptr},
      {1, false, 11, -1, -1000, "ERROR Set analog audio volume with invalid value: 11 dBv."},
      {1, false, -61, -1, -1000, "ERROR Set analog audio volume with invalid value: -61 dBv."},
      {-1, true, 100, 0, 100, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    // Clears the calls of the row before, so that the count of one below belongs to this row.
    DecbridgeDouble::Reset();
    log.Lines();
    EXPECT_EQ(output.SetVolume(static_cast<_AOUT_DEVICE_TYPE_E>(r.device), r.linear, r.level), r.result);
    if (r.passed == -1000) {
      EXPECT_EQ(Count("aout_set_volume"), 0u);
      EXPECT_TRUE(Logged(log, r.line));
    } else {
      ASSERT_EQ(Count("aout_set_volume"), 1u);
      // Argument order: output handle, device, linear flag, level.
      EXPECT_EQ(CallsOf("aout_set_volume")[0].args,
                (std::vector<long long>{0x4001, r.device, r.linear ? 1 : 0, r.passed}));
    }
  }
  DecbridgeDouble::Reset();
  EXPECT_TRUE(output.SetAnalogVolume(10));
  EXPECT_EQ(CallsOf("aout_set_volume")[0].args[3], 0);
  log.Lines();
  // Refused by the range check, whose -1 the log prints as 0xffffffff.
  EXPECT_FALSE(output.SetAnalogVolume(11));
  EXPECT_TRUE(Logged(log, "ERROR set analog audio volume failed: 0xffffffff."));
  Fail("aout_set_volume", 0x99);
  // A library code is handed to the caller unchanged.
  EXPECT_EQ(output.SetVolume(AOUT_DEVICE_HDMI, true, 5), 0x99);
  EXPECT_TRUE(Logged(log, "ERROR call aout_set_volume failed: 0x99."));
}

TEST_F(HisiAudioOutputTest, MuteAndDigitalModesGoToTheirDevices) {
  EXPECT_TRUE(output.SetMute(true));
  EXPECT_EQ(CallsOf("aout_set_mute")[0].args, (std::vector<long long>{0x4001, 1, 1}));
  EXPECT_EQ(output.SetDigitalMode(3, AOUT_DEVICE_HDMI, AOUT_DIGITAL_MODE_PASSTHROUGH), 0);
  // The index 3 is not among the library's arguments; it appears in the error line below.
  EXPECT_EQ(CallsOf("aout_set_digital_mode")[0].args, (std::vector<long long>{0x4001, 4, 1}));
  Fail("aout_set_digital_mode", 0x7);
  EXPECT_EQ(output.SetDigitalMode(3, AOUT_DEVICE_SPDIF, AOUT_DIGITAL_MODE_PCM), 0x7);
  EXPECT_TRUE(Logged(log, "ERROR call aout_set_digital_mode failed: 0x7. index[3]"));
  Fail("aout_set_mute", 0x8);
  EXPECT_FALSE(output.SetMute(false));
  EXPECT_TRUE(Logged(log, "ERROR set analog audio mute failed: 0x8."));
}

class HisiClosedCaptionTest : public DoubleTest {
 protected:
  // The adapter is not a fixture member, so each test decides when its destructor runs.
  HisiClosedCaptionTest() : log("hisiav.hisiclosedcaption") {}
  Capture log;
};

TEST_F(HisiClosedCaptionTest, InitializeStartsInDtvModeWithDataTypeOne) {
  HisiClosedCaption cc;
  CC_ATTR_S attr;
  std::memset(&attr, 0, sizeof attr);
  // A marker: it must survive, since Initialize reads the attributes, changes its own fields and
  // writes the whole record back.
  attr.u32NtscMode = 9;
  DecbridgeDouble::SetCcAttr(attr);
  EXPECT_EQ(cc.Initialize(), 0);
  // The order matters: the window is set on a created decoder before the start, and the attributes
  // are changed after it.
  EXPECT_EQ(Names(), (std::vector<std::string>{"cc_init", "cc_creat", "cc_set_window", "cc_start", "cc_getAttr",
                                               "cc_setAttr"}));
  EXPECT_EQ(CallsOf("cc_init")[0].args[0], 2);
  EXPECT_EQ(CallsOf("cc_creat")[0].args[0], CC_SOURCE_DTV);
  EXPECT_EQ(CallsOf("cc_set_window")[0].args, (std::vector<long long>{0, 0, 1280, 720}));
  CC_ATTR_S set = CallsOf("cc_setAttr")[0].Record<CC_ATTR_S>();
  EXPECT_EQ(set.u32Source, static_cast<uint32_t>(CC_SOURCE_DTV));
  EXPECT_EQ(set.u32DataType, 1u);
  EXPECT_EQ(set.u32DtvMode, 3u);
  EXPECT_EQ(set.u32NtscMode, 9u);  // the rest of the record as read

  DecbridgeDouble::Reset();
  Fail("cc_start", 0x55);
  EXPECT_EQ(cc.Initialize(), 0x55);
  EXPECT_TRUE(Logged(log, "ERROR call cc_start failed 0x55"));
  // A failed start ends the sequence, so the attributes are not even read.
  EXPECT_EQ(Count("cc_getAttr"), 0u);
}

// NTSC data types reach the library one lower, 1 as 0 and 4 as 3, while DTV types go as they are,
// 6 as 6.
TEST_F(HisiClosedCaptionTest, ModeChangesSetTheSourceAndDataTypes) {
  HisiClosedCaption cc;
  struct Row {
    bool ntsc;
    int dataType;
    uint32_t source, libraryType;
  };
  const Row rows[] = {{true, 1, CC_SOURCE_NTSC, 0}, {true, 4, CC_SOURCE_NTSC, 3},
                      {false, 1, CC_SOURCE_DTV, 1}, {false, 6, CC_SOURCE_DTV, 6}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.dataType);
    DecbridgeDouble::Reset();
    // The enum type of the second argument picks the overload, hence the casts.
    bool ok = r.ntsc ? cc.SetOverlayCc(OVERLAY_CC_NTSC, static_cast<OverlayNtscCcType_e>(r.dataType))
                     : cc.SetOverlayCc(OVERLAY_CC_DTV, static_cast<OverlayDtvCcType_e>(r.dataType));
    EXPECT_TRUE(ok);
    // A mode change stops and destroys the decoder and creates it anew for the other source, but
    // does not repeat cc_init.
    EXPECT_EQ(Names(), (std::vector<std::string>{"cc_stop", "cc_destroy", "cc_creat", "cc_set_window", "cc_start",
                                                 "cc_getAttr", "cc_setAttr"}));
    EXPECT_EQ(CallsOf("cc_creat")[0].args[0], r.source);
    CC_ATTR_S set = CallsOf("cc_setAttr")[0].Record<CC_ATTR_S>();
    EXPECT_EQ(set.u32Source, r.source);
    EXPECT_EQ(set.u32DataType, r.libraryType);
    // The mode is written as 3 in the field of the chosen standard.
    EXPECT_EQ(r.ntsc ? set.u32NtscMode : set.u32DtvMode, 3u);
  }
  EXPECT_TRUE(Logged(log, "DEBUG closed caption type = 2, data type = 6"));
}

TEST_F(HisiClosedCaptionTest, AFailedModeChangeReportsFalseAndStopsAtTheFailingStep) {
  HisiClosedCaption cc;
  Fail("cc_stop", 0x31);
  EXPECT_FALSE(cc.SetOverlayCc(OVERLAY_CC_NTSC, OVERLAY_NTSC_CC2));
  EXPECT_EQ(Names(), std::vector<std::string>{"cc_stop"});
  std::vector<std::string> lines = log.Lines();
  // Two lines for one failure: the library's code 0x31 from the step itself, then 0x1 from the
  // caller, so the real code is in the first line only.
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR call cc_stop failed 0x31", "ERROR call Reinitialize failed 0x1"}));
  Fail("cc_stop", 0);
  // The last step of the sequence; its failure must also turn the answer to false.
  Fail("cc_setAttr", 0x32);
  EXPECT_FALSE(cc.SetOverlayCc(OVERLAY_CC_DTV, OVERLAY_DTV_SERVICE3));
}

TEST_F(HisiClosedCaptionTest, SwitchesAndASecondDeinitializeThatDoesNothing) {
  {
    // The inner scope makes the destructor run before the calls are counted.
    HisiClosedCaption cc;
    EXPECT_TRUE(cc.SetOverlayCcState(true));
    EXPECT_TRUE(cc.SetVbiLine21CcState(false));
    EXPECT_EQ(CallsOf("cc_show_subtitle_enable")[0].args[0], 1);
    EXPECT_EQ(CallsOf("cc_send_VBI_enable")[0].args[0], 0);
    Fail("cc_send_VBI_enable", 0x3);
    EXPECT_FALSE(cc.SetVbiLine21CcState(true));
    EXPECT_TRUE(Logged(log, "ERROR Enable VBI line 21 Closed Caption failed: 0x3."));

    DecbridgeDouble::Reset();
    EXPECT_EQ(cc.Deinitialize(), 0);
    // Teardown begins with cc_deinit, ahead of the stop and destroy.
    EXPECT_EQ(Names(), (std::vector<std::string>{"cc_deinit", "cc_stop", "cc_destroy"}));
    EXPECT_EQ(cc.Deinitialize(), 0);
  }  // and the destructor
  // Still the three calls of the first Deinitialize: neither the second nor the destructor added
  // to them.
  EXPECT_EQ(Names().size(), 3u);

  // Without a teardown before it, the destructor deinitializes once.
  DecbridgeDouble::Reset();
  { HisiClosedCaption cc; }
  // The teardown calls are made although Initialize was not called on this object.
  EXPECT_EQ(Names(), (std::vector<std::string>{"cc_deinit", "cc_stop", "cc_destroy"}));
}

}  // namespace
