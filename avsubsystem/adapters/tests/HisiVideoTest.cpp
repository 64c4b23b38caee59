// The video decoder and output adapters against the recording double.
#include <cstring>

#include "AdapterTestSupport.h"
#include "HisiVideoDecoder.h"
#include "HisiVideoOutput.h"

namespace {

using DecbridgeDouble::CallsOf;
using DecbridgeDouble::Fail;

// Checks the two video adapters in two fixtures. The decoder side maps the library's codes for
// rate, profile, level, chroma and depth, first through its static functions and then through the
// getters, which join the player's status with the probe's entry for the same video PID. Frame
// events reach it through a static callback that opens the window and keeps the aspect. The output
// side turns a raster into display and window settings, and the last recorded write is compared
// field by field.
const uint32_t kPlayer = 0x1001;
const uint32_t kWindow = 0x3001;
const uint32_t kDisplay = 0x2001;

// Clears the record first, so that fields a test does not name are zero and not stack leftovers.
AV_FRAME_INFO_S Frame(uint32_t height, uint32_t aspectW, uint32_t aspectH, uint32_t pixelFormat) {
  AV_FRAME_INFO_S f;
  std::memset(&f, 0, sizeof f);
  f.u32SourceHeight = height;
  f.u32AspectWidth = aspectW;
  f.u32AspectHeight = aspectH;
  f.u32PixelFormat = pixelFormat;
  return f;
}

// The decoder takes the probe and the demultiplexer by constructor, so both are declared above it.
class HisiVideoDecoderTest : public DoubleTest {
 protected:
  HisiVideoDecoderTest() : log("hisiav.hisivideodecoder"), decoder(probe, demux) {
    // Both handles are bound through the class, not the object: the frame callback is static and
    // has no instance to ask. Each test binds them anew.
    HisiVideoDecoder::BondAvHandle(kPlayer);
    HisiVideoDecoder::BondWindowHandle(kWindow);
  }
  // Status with the video PID and the probe's entry for it.
  void Stream(uint32_t scan, uint32_t rateNum, uint32_t rateDen, uint32_t profile, uint32_t level,
              uint32_t chroma = DB_CHROMA_420, uint32_t depth = DB_BIT_DEPTH_8) {
    // PID 0x100 is written here and in the probe's entry below. The getters find the entry by that
    // PID, so the two must stay equal.
    AV_STATUS_INFO_S status;
    std::memset(&status, 0, sizeof status);
    status.u16VideoPid = 0x100;
    status.u32Scan = scan;
    status.u32Width = 1920;
    status.u32Height = 1080;
    status.u32Mpeg2Profile = profile;
    status.u32Mpeg2Level = level;
    status.u32VideoFrameCount = 77;
    DecbridgeDouble::SetStatus(status);
    AV_STREAM_INFO_S info;
    std::memset(&info, 0, sizeof info);
    info.u32VideoCount = 1;
    // Positional initialisation: the PID comes first, the rate pair seventh and eighth, then
    // profile, level, chroma and depth. A field inserted in the structure would shift these values
    // silently.
    info.astVideo[0] = {0x100, 0, 0, 0, 0, 0, rateNum, rateDen, profile, level, chroma, depth, 0, 0};
    DecbridgeDouble::SetStreamInfo(info);
    // Runs one round in the test's own thread, so the new stream information is there when Stream
    // returns, with no waiting.
    probe.ProbeOnce();
  }

  Capture log;
  FfAvProbe probe;
  HisiDemux demux;
  HisiVideoDecoder decoder;
};

TEST_F(HisiVideoDecoderTest, FrameRatesMapWithFieldRatesOfInterlacedPictures) {
  struct Row {
    uint32_t num, den;
    bool interlaced;
    VideoFrameRate_e rate;
  };
  // An interlaced picture is given its frame rate: 50 fields become 25 and 60000/1001 becomes
  // 29.97, while 25 and 30000/1001 are kept as they are. Pairs are matched as written, not divided
  // out: 24/1 is known, 24000/1000 is not. That also leaves 0/0 as unknown with no division by
  // zero.
  const Row rows[] = {
      {50, 1, false, VIDEO_FRAME_RATE_50},       {50, 1, true, VIDEO_FRAME_RATE_25},
      {25, 1, false, VIDEO_FRAME_RATE_25},       {25, 1, true, VIDEO_FRAME_RATE_25},
      {30, 1, false, VIDEO_FRAME_RATE_30},       {24, 1, false, VIDEO_FRAME_RATE_24},
      {60, 1, false, VIDEO_FRAME_RATE_60},       {60, 1, true, VIDEO_FRAME_RATE_30},
      {24000, 1001, false, VIDEO_FRAME_RATE_23_98}, {24000, 1000, false, VIDEO_FRAME_RATE_UNKNOWN},
      {30000, 1001, false, VIDEO_FRAME_RATE_29_97}, {30000, 1001, true, VIDEO_FRAME_RATE_29_97},
      {60000, 1001, false, VIDEO_FRAME_RATE_59_94}, {60000, 1001, true, VIDEO_FRAME_RATE_29_97},
      {30000, 1000, false, VIDEO_FRAME_RATE_UNKNOWN}, {0, 0, false, VIDEO_FRAME_RATE_UNKNOWN},
      {48, 1, false, VIDEO_FRAME_RATE_UNKNOWN},
  };
  for (const Row& r : rows)
    EXPECT_EQ(HisiVideoDecoder::MapFrameRate(r.num, r.den, r.interlaced), r.rate)
        << r.num << "/" << r.den << (r.interlaced ? "i" : "p");

  // Through GetFormat: the probe's rate of the status record's video PID.
  Stream(1, 60000, 1001, 0, 0);
  unsigned w = 0, h = 0;
  VideoScanType_e scan;
  VideoFrameRate_e rate;
  VideoAspectRatio_e aspect;
  ASSERT_TRUE(decoder.GetFormat(w, h, scan, rate, aspect));
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
  EXPECT_EQ(scan, VIDEO_SCAN_INTERLACED);
  EXPECT_EQ(rate, VIDEO_FRAME_RATE_29_97);
  Stream(2, 50, 1, 0, 0);
  ASSERT_TRUE(decoder.GetFormat(w, h, scan, rate, aspect));
  EXPECT_EQ(scan, VIDEO_SCAN_PROGRESSIVE);
  EXPECT_EQ(rate, VIDEO_FRAME_RATE_50);
  // Without a status there is no video PID to look up, so GetFormat fails as a whole.
  Fail("av_get_status_info", DB_ERR_INVALID_HANDLE);
  EXPECT_FALSE(decoder.GetFormat(w, h, scan, rate, aspect));
  EXPECT_TRUE(Logged(log, "ERROR av_get_status_info error"));
}

TEST_F(HisiVideoDecoderTest, ProfilesAndLevelsMapByCodec) {
  // One value is put through both maps, so a row says what the number means as a profile and,
  // separately, as a level. The unknown in one column is expected where the number belongs to the
  // other map.
  struct Row {
    VideoType_e codec;
    uint32_t value;
    VideoProfile_e profile;
    VideoLevel_e level;
  };
  // H.264 levels are ten times the level, so 31 is 3.1; HEVC levels are thirty times, so 153 is
  // 5.1 and 186 is 6.2. MPEG-2 codes overlap: 4 is the main profile but the high level. H.264
  // level 52 lies above the highest mapped one, and AVS has no mapping.
  const Row rows[] = {
      {VIDEO_TYPE_MPEG2, 1, VIDEO_PROFILE_MPEG2_HIGH, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_MPEG2, 2, VIDEO_PROFILE_MPEG2_SPATIAL, VIDEO_LEVEL_HIGH},
      {VIDEO_TYPE_MPEG2, 3, VIDEO_PROFILE_MPEG2_SNR, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_MPEG2, 4, VIDEO_PROFILE_MPEG2_MAIN, VIDEO_LEVEL_HIGH},
      {VIDEO_TYPE_MPEG2, 5, VIDEO_PROFILE_MPEG2_SIMPLE, VIDEO_LEVEL_MAIN},
      {VIDEO_TYPE_MPEG2, 6, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_HIGH1440},
      {VIDEO_TYPE_MPEG2, 8, VIDEO_PROFILE_MPEG2_422, VIDEO_LEVEL_MAIN},
      {VIDEO_TYPE_MPEG2, 10, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_LOW},
      {VIDEO_TYPE_H264, 66, VIDEO_PROFILE_BASELINE, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_H264, 77, VIDEO_PROFILE_MAIN, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_H264, 88, VIDEO_PROFILE_EXTENDED, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_H264, 100, VIDEO_PROFILE_HIGH, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_H264, 110, VIDEO_PROFILE_HIGH10, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_H264, 122, VIDEO_PROFILE_HIGH422, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_H264, 144, VIDEO_PROFILE_HIGH444, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_H264, 10, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_1},
      {VIDEO_TYPE_H264, 11, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_1_1},
      {VIDEO_TYPE_H264, 31, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_3_1},
      {VIDEO_TYPE_H264, 42, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_4_2},
      {VIDEO_TYPE_H264, 51, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_5_1},
      {VIDEO_TYPE_H264, 52, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_HEVC, 1, VIDEO_PROFILE_MAIN, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_HEVC, 2, VIDEO_PROFILE_MAIN10, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_HEVC, 3, VIDEO_PROFILE_MAIN_STILL, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_HEVC, 4, VIDEO_PROFILE_RANGE_EXTENSIONS, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_HEVC, 5, VIDEO_PROFILE_HIGH_THROUGHPUT, VIDEO_LEVEL_UNKNOWN},
      {VIDEO_TYPE_HEVC, 30, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_1},
      {VIDEO_TYPE_HEVC, 63, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_2_1},
      {VIDEO_TYPE_HEVC, 120, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_4},
      {VIDEO_TYPE_HEVC, 153, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_5_1},
      {VIDEO_TYPE_HEVC, 186, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_6_2},
      {VIDEO_TYPE_AVS, 1, VIDEO_PROFILE_UNKNOWN, VIDEO_LEVEL_UNKNOWN},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(HisiVideoDecoder::MapProfile(r.codec, r.value), r.profile) << r.codec << " " << r.value;
    EXPECT_EQ(HisiVideoDecoder::MapLevel(r.codec, r.value), r.level) << r.codec << " " << r.value;
  }

  // MPEG-2 reads the status record, H.264 and HEVC the probe's entry of the video PID.
  Stream(1, 25, 1, 4, 8);
  // For MPEG-2, profile code 4 and level code 8 both come out as main.
  decoder.SetCodec(VIDEO_TYPE_MPEG2);
  EXPECT_EQ(decoder.GetProfile(), VIDEO_PROFILE_MPEG2_MAIN);
  EXPECT_EQ(decoder.GetLevel(), VIDEO_LEVEL_MAIN);
  // The codec picks the map, so each stream is followed by its SetCodec before the getters are
  // read. Here 40 is level 4.
  Stream(2, 50, 1, 100, 40);
  decoder.SetCodec(VIDEO_TYPE_H264);
  EXPECT_EQ(decoder.GetProfile(), VIDEO_PROFILE_HIGH);
  EXPECT_EQ(decoder.GetLevel(), VIDEO_LEVEL_4);
  Stream(2, 25, 1, 2, 153);
  decoder.SetCodec(VIDEO_TYPE_HEVC);
  EXPECT_EQ(decoder.GetProfile(), VIDEO_PROFILE_MAIN10);
  EXPECT_EQ(decoder.GetLevel(), VIDEO_LEVEL_5_1);
}

TEST_F(HisiVideoDecoderTest, ChromaAndBitDepthMapOnlyOnceACodecIsSet) {
  // Library and adapter values share one unsigned table, so the second column is cast back to its
  // enumeration for the comparison. Monochrome has no counterpart and counts as unknown, as does a
  // depth of 12 bits below.
  const uint32_t chroma[][2] = {{DB_CHROMA_420, VIDEO_CHROMA_420}, {DB_CHROMA_422, VIDEO_CHROMA_422},
                                {DB_CHROMA_444, VIDEO_CHROMA_444}, {DB_CHROMA_400, VIDEO_CHROMA_UNKNOWN},
                                {DB_CHROMA_UNKNOWN, VIDEO_CHROMA_UNKNOWN}};
  for (const auto& c : chroma)
    EXPECT_EQ(HisiVideoDecoder::MapChromaFormat(c[0]), static_cast<VideoChromaFormat_e>(c[1])) << c[0];
  const uint32_t depth[][2] = {{DB_BIT_DEPTH_8, CHROMA_BIT_DEPTH_8},
                               {DB_BIT_DEPTH_10, CHROMA_BIT_DEPTH_10},
                               {DB_BIT_DEPTH_12, CHROMA_BIT_DEPTH_UNKNOWN},
                               {DB_BIT_DEPTH_UNKNOWN, CHROMA_BIT_DEPTH_UNKNOWN}};
  for (const auto& d : depth)
    EXPECT_EQ(HisiVideoDecoder::MapBitDepth(d[0]), static_cast<ChromaBitDepth_e>(d[1])) << d[0];

  Stream(2, 25, 1, 2, 120, DB_CHROMA_422, DB_BIT_DEPTH_10);
  // The probe already has 4:2:2 at 10 bits, but with no codec set the getters do not report it.
  EXPECT_EQ(decoder.GetChromaFormat(), VIDEO_CHROMA_UNKNOWN);
  EXPECT_EQ(decoder.GetBitDepth(), CHROMA_BIT_DEPTH_UNKNOWN);
  EXPECT_TRUE(decoder.SetCodec(VIDEO_TYPE_HEVC));
  // SetCodec returns true for a change; naming the codec already set gives false.
  EXPECT_FALSE(decoder.SetCodec(VIDEO_TYPE_HEVC));
  EXPECT_EQ(decoder.GetChromaFormat(), VIDEO_CHROMA_422);
  EXPECT_EQ(decoder.GetBitDepth(), CHROMA_BIT_DEPTH_10);
}

TEST_F(HisiVideoDecoderTest, CodecComesFromThePlayersSettings) {
  // The player can be set to AVS, but this getter does not map it back and answers with no codec,
  // the same answer as for a failed read.
  const uint32_t rows[][2] = {{DB_VCODEC_H264, VIDEO_TYPE_H264}, {DB_VCODEC_HEVC, VIDEO_TYPE_HEVC},
                              {DB_VCODEC_MPEG2, VIDEO_TYPE_MPEG2}, {DB_VCODEC_AVS, VIDEO_TYPE_NONE}};
  for (const auto& r : rows) {
    AV_SETTING_S settings;
    std::memset(&settings, 0, sizeof settings);
    settings.u32VideoCodec = r[0];
    DecbridgeDouble::SetConfig(settings);
    EXPECT_EQ(decoder.GetCodec(), static_cast<VideoType_e>(r[1])) << r[0];
  }
  Fail("av_get_config", DB_ERR_INVALID_HANDLE);
  EXPECT_EQ(decoder.GetCodec(), VIDEO_TYPE_NONE);
  EXPECT_TRUE(Logged(log, "WARN av_get_config error\n"));
}

TEST_F(HisiVideoDecoderTest, UdpBufferOverflowsAboveHalfItsThreshold) {
  AV_STATUS_INFO_S status;
  std::memset(&status, 0, sizeof status);
  status.u32TsThresholdSize = 1000;
  // Exactly half of the threshold is still no overflow; one more, 501 of 1000, is. The comparison
  // is strict.
  status.u32TsUsageSize = 500;
  DecbridgeDouble::SetStatus(status);
  EXPECT_FALSE(decoder.IsUdpBuffOverflow());
  status.u32TsUsageSize = 501;
  DecbridgeDouble::SetStatus(status);
  EXPECT_TRUE(decoder.IsUdpBuffOverflow());
  EXPECT_TRUE(Logged(log, "INFO sTsUsageSize:501 - sTsThresholdSize:1000"));
  // The count comes from the status record, which was cleared above.
  EXPECT_EQ(decoder.GetFrameCount(), 0u);
}

TEST_F(HisiVideoDecoderTest, FrameEventsOpenTheWindowOncePerHeightAndSetTheAspect) {
  // Registers the real callback with the double, so FireFrameEvent takes the path a library event
  // would take.
  _AV_EVENT_CONFIG_S config = {AV_EVENT_NEW_VIDEO_FRAME, &HisiVideoDecoder::AvEventCallback, 1};
  ASSERT_EQ(av_set_event_config(kPlayer, &config), 0);

  // The first frame of a height opens the window. The second has the same height and must not open
  // it again, or each frame would cost a library call.
  EXPECT_EQ(DecbridgeDouble::FireFrameEvent(Frame(1080, 16, 9, DB_CHROMA_420)), 0);
  EXPECT_EQ(DecbridgeDouble::FireFrameEvent(Frame(1080, 16, 9, DB_CHROMA_420)), 0);
  ASSERT_EQ(Count("vout_window_open"), 1u);
  EXPECT_EQ(CallsOf("vout_window_open")[0].args[0], kWindow);

  // GetFormat needs a readable status to succeed. The status set here carries no aspect, so the
  // 16:9 read back comes from the frame events.
  Stream(2, 25, 1, 0, 0);
  unsigned w, h;
  VideoScanType_e scan;
  VideoFrameRate_e rate;
  VideoAspectRatio_e aspect;
  decoder.GetFormat(w, h, scan, rate, aspect);
  EXPECT_EQ(aspect, VIDEO_ASPECT_16_9);

  // A new height, 576, opens the window a second time and brings the aspect 4:3 with it.
  DecbridgeDouble::FireFrameEvent(Frame(576, 4, 3, DB_CHROMA_420));
  EXPECT_EQ(Count("vout_window_open"), 2u);
  decoder.GetFormat(w, h, scan, rate, aspect);
  EXPECT_EQ(aspect, VIDEO_ASPECT_4_3);
  // The height stays at 576, so the window is left alone, but the aspect is still updated: 221:100
  // matches neither known ratio and becomes unknown.
  DecbridgeDouble::FireFrameEvent(Frame(576, 221, 100, DB_CHROMA_420));
  decoder.GetFormat(w, h, scan, rate, aspect);
  EXPECT_EQ(aspect, VIDEO_ASPECT_UNKNOWN);
  // An event of another kind arrives without data. The callback has to return before it looks at
  // the frame pointer, which is null here.
  EXPECT_EQ(HisiVideoDecoder::AvEventCallback(kPlayer, static_cast<_AV_EVENT_E>(1), nullptr), 0);
  EXPECT_EQ(Count("vout_window_open"), 2u);
}

class HisiVideoOutputTest : public DoubleTest {
 protected:
  HisiVideoOutputTest() : log("hisiav.hisivideooutput") {
    output.BondOutHandle(kDisplay);
    output.BondWindowHandle(kWindow);
    // The display starts at 1080 interlaced with rate 50, the setting that is kept when a raster
    // or rate is not recognised.
    VOUT_DISPLAY_SETTING_S current = {VOUT_FORMAT_1080I, VOUT_RATE_50, {0, 0}};
    DecbridgeDouble::SetDisplay(current);
  }
  // Reads the latest display write, so it may be called only after a SetFormat, as there is no
  // last element in an empty record.
  VOUT_DISPLAY_SETTING_S Written() {
    return CallsOf("vout_display_set").back().Record<VOUT_DISPLAY_SETTING_S>();
  }
  Capture log;
  HisiVideoOutput output;
};

TEST_F(HisiVideoOutputTest, FormatAndRateCodesFollowTheRaster) {
  struct Row {
    unsigned w, h;
    VideoScanType_e scan;
    VideoFrameRate_e rate;
    VideoAspectRatio_e aspect;
    int composite;
    uint32_t format, flags, windowAspect;
  };
  // The rate flag depends on the raster as well as the rate. 29.97 gives 256 at 480 progressive,
  // 16 at 2160 progressive and 128 at 1080 interlaced, the last shared with 59.94 at 720
  // progressive. Likewise 25 gives 1 for interlaced 576 lines and 64 for progressive ones. An
  // unknown aspect is shown as 16:9.
  const Row rows[] = {
      {720, 576, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3, 3, 3, 1, VOUT_ASPECT_4_3},
      {720, 480, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_16_9, 2, 6, 256, VOUT_ASPECT_16_9},
      {3840, 2160, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_16_9, 2, 11, 16, VOUT_ASPECT_16_9},
      {720, 576, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3, 1, 7, 64, VOUT_ASPECT_4_3},
      {1920, 1080, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_29_97, VIDEO_ASPECT_16_9, 2, 9, 128, VOUT_ASPECT_16_9},
      {1920, 1080, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_30, VIDEO_ASPECT_UNKNOWN, 2, 10, 32, VOUT_ASPECT_16_9},
      {1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_59_94, VIDEO_ASPECT_16_9, 2, 8, 128, VOUT_ASPECT_16_9},
      {4096, 2160, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_23_98, VIDEO_ASPECT_16_9, 2, 12, 2, VOUT_ASPECT_16_9},
      {1920, 1080, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_30, VIDEO_ASPECT_16_9, 2, 9, 256, VOUT_ASPECT_16_9},
      {1920, 1080, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_24, VIDEO_ASPECT_16_9, 2, 10, 4, VOUT_ASPECT_16_9},
      // an unknown width and rate keep the display's current code and flag
      {1440, 1080, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_UNKNOWN, VIDEO_ASPECT_16_9, 2, 9, 64, VOUT_ASPECT_16_9},
  };
  for (const Row& r : rows) {
    // Packs the size into one number for the failure message: 720 by 576 shows as 7200576.
    SCOPED_TRACE(r.w * 10000 + r.h);
    // Put back before each row; otherwise the last row, which keeps the current setting, would
    // inherit what the row before it wrote.
    VOUT_DISPLAY_SETTING_S current = {VOUT_FORMAT_1080I, VOUT_RATE_50, {0, 0}};
    DecbridgeDouble::SetDisplay(current);
    EXPECT_TRUE(output.SetFormat(r.w, r.h, r.scan, r.rate, r.aspect, static_cast<_VOUT_FORMAT_E>(r.composite)));
    EXPECT_EQ(Written().u32Format, r.format);
    EXPECT_EQ(Written().u32RateFlags, r.flags);
    // The window gets the aspect and mode 3 with each format, on its own handle rather than the
    // display's.
    VOUT_WINDOW_SETTING_S window = CallsOf("vout_window_set").back().Record<VOUT_WINDOW_SETTING_S>();
    EXPECT_EQ(window.u32Aspect, r.windowAspect);
    EXPECT_EQ(window.u32Mode, 3u);
    EXPECT_EQ(CallsOf("vout_window_set").back().args[0], kWindow);
  }
}

TEST_F(HisiVideoOutputTest, ARejectedFormatKeepsTheRememberedOneAndStillSetsTheWindow) {
  EXPECT_TRUE(output.SetFormat(1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9,
                               VOUT_FORMAT_NTSC));
  // The display refuses the new format, yet the window is still written, hence two window calls in
  // all.
  Fail("vout_display_set", DB_ERR_INVALID_PARAM);
  EXPECT_FALSE(output.SetFormat(720, 576, VIDEO_SCAN_INTERLACED, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3,
                                VOUT_FORMAT_PAL));
  EXPECT_TRUE(Logged(log, "ERROR set vout format failed\n"));
  EXPECT_EQ(Count("vout_window_set"), 2u);
  unsigned w, h;
  VideoScanType_e scan;
  VideoFrameRate_e rate;
  VideoAspectRatio_e aspect;
  // Size, scan and rate are those of the last format the display accepted; only the aspect follows
  // the window.
  EXPECT_TRUE(output.GetFormat(w, h, scan, rate, aspect));
  EXPECT_EQ(w, 1280u);
  EXPECT_EQ(h, 720u);
  EXPECT_EQ(scan, VIDEO_SCAN_PROGRESSIVE);
  EXPECT_EQ(rate, VIDEO_FRAME_RATE_50);
  EXPECT_EQ(aspect, VIDEO_ASPECT_4_3);  // the window took the new aspect

  // A failing window write is logged with a message of its own, apart from the display's.
  Fail("vout_window_set", DB_ERR_INVALID_PARAM);
  output.SetFormat(1280, 720, VIDEO_SCAN_PROGRESSIVE, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9, VOUT_FORMAT_NTSC);
  EXPECT_TRUE(Logged(log, "ERROR set vout window failed\n"));
}

}  // namespace
