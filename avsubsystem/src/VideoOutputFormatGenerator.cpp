/*
 * Lists the rasters the outputs can produce and answers whether a given one is among them.
 * BuildList makes the rows once, each with its format id from MakeFormat; a generator takes a
 * copy, and GetFormat searches that copy from front to back.
 */
#include "VideoOutputFormatGenerator.h"

namespace {

UhdVideoFormatMatrix_t Row(unsigned height, unsigned width, VideoScanType_e scan, VideoAspectRatio_e aspect,
                           int rate) {
  const VideoFrameRate_e r = static_cast<VideoFrameRate_e>(rate);
  return {height, width, scan, aspect, r, VideoOutputFormatGenerator::MakeFormat(height, width, scan, r, aspect)};
}

// The loops and single rows add up to 8 + 8 + 8 + 3 + 3 + 4 = 34. 720p is listed at rates 6 to 8
// only, which are also the only rates the scaler matrix gives for 720p output.
std::vector<UhdVideoFormatMatrix_t> BuildList() {
  std::vector<UhdVideoFormatMatrix_t> list;
  for (int rate = 1; rate <= 8; ++rate) list.push_back(Row(2160, 3840, VIDEO_SCAN_PROGRESSIVE, VIDEO_ASPECT_16_9, rate));
  for (int rate = 1; rate <= 8; ++rate) list.push_back(Row(2160, 4096, VIDEO_SCAN_PROGRESSIVE, VIDEO_ASPECT_16_9, rate));
  for (int rate = 8; rate >= 1; --rate) list.push_back(Row(1080, 1920, VIDEO_SCAN_PROGRESSIVE, VIDEO_ASPECT_16_9, rate));
  for (int rate = 5; rate >= 3; --rate) list.push_back(Row(1080, 1920, VIDEO_SCAN_INTERLACED, VIDEO_ASPECT_16_9, rate));
  for (int rate = 8; rate >= 6; --rate) list.push_back(Row(720, 1280, VIDEO_SCAN_PROGRESSIVE, VIDEO_ASPECT_16_9, rate));
  list.push_back(Row(576, 720, VIDEO_SCAN_INTERLACED, VIDEO_ASPECT_16_9, VIDEO_FRAME_RATE_25));
  list.push_back(Row(576, 720, VIDEO_SCAN_INTERLACED, VIDEO_ASPECT_4_3, VIDEO_FRAME_RATE_25));
  list.push_back(Row(480, 720, VIDEO_SCAN_INTERLACED, VIDEO_ASPECT_16_9, VIDEO_FRAME_RATE_29_97));
  list.push_back(Row(480, 720, VIDEO_SCAN_INTERLACED, VIDEO_ASPECT_4_3, VIDEO_FRAME_RATE_29_97));
  return list;
}

}  // namespace

// Forms an id for any input: an unknown scan goes in as interlaced and an unknown aspect as 1:1.
// Having an id therefore does not prove that the raster can be output.
UhdVidFormat VideoOutputFormatGenerator::MakeFormat(unsigned height, unsigned width, VideoScanType_e scan,
                                                    VideoFrameRate_e rate, VideoAspectRatio_e aspect) {
  return UhdVidFormat(height, width, GetUhdScanType(scan), GetUhdAspectRatio(aspect), GetUhdFrameRate(rate));
}

VideoOutputFormatGenerator::VideoOutputFormatGenerator() {
  // Built on first use, thread-safe; freed at program exit.
  static const std::vector<UhdVideoFormatMatrix_t> kList = BuildList();
  m_Formats = kList;
}

VideoOutputFormatGenerator::~VideoOutputFormatGenerator() {}

ValueState_t<UhdVidFormat> VideoOutputFormatGenerator::GetFormat(unsigned height, unsigned width,
                                                                 VideoScanType_e scan, VideoFrameRate_e rate,
                                                                 VideoAspectRatio_e aspect) const {
  // The id is filled in even when no row matches, so callers have to look at valid.
  ValueState_t<UhdVidFormat> result = {false, MakeFormat(height, width, scan, rate, aspect)};
  for (const UhdVideoFormatMatrix_t& row : m_Formats) {
    // The comparison is exact, with no rounding of the rate: 1080i passes at rate 5 and fails at
    // rate 6.
    if (row.height == height && row.width == width && row.scan == scan && row.rate == rate && row.aspect == aspect) {
      result.valid = true;
      break;
    }
  }
  return result;
}
