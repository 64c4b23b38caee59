/*
 * Turns a decoded or chosen raster into one the scaler can output, and describes output rasters by
 * mode number, format id parts and text. GetValidScalerSettings walks the constant matrix in order
 * and rewrites its arguments in place; a raster that fits no row falls back to interlaced SD
 * through SdRaster. GetSDFormatSimultaneousHD takes the mode number from getVideoMode to choose
 * between the 25 and 29.97 families and then uses the same SdRaster. Rates are handled as the
 * numbers 1 to 8 in rising order, and the search, the mode arithmetic and the text table all
 * depend on that numbering.
 */
#include "UhdVidFormatHelper.h"

#include <log4cpp/Category.hh>

#include "Str.h"

namespace {

const VideoScanType_e kP = VIDEO_SCAN_PROGRESSIVE;
const VideoScanType_e kI = VIDEO_SCAN_INTERLACED;

// Rates are plain numbers here because C++ does not convert an integer to an enumeration
// implicitly; Matrix casts them when it copies the rows. The row {720, 1280, kP, 1, 720, 1280, kP,
// 7} turns 720p at rate 1 into 720p at rate 7.
struct Row_t {
  unsigned inHeight, inWidth;
  VideoScanType_e inScan;
  unsigned inRate;
  unsigned outHeight, outWidth;
  VideoScanType_e outScan;
  unsigned outRate;
};

// Grouped by input height (descending), then input width (descending), progressive rows
// before interlaced ones; the search takes the first match, so repeated rows are harmless.
const Row_t kMatrix[] = {
    {2160, 4096, kP, 2, 2160, 4096, kP, 2},
    {2160, 4096, kP, 3, 2160, 4096, kP, 3},
    {2160, 4096, kP, 5, 2160, 4096, kP, 5},
    {2160, 4096, kP, 6, 2160, 4096, kP, 6},
    {2160, 4096, kP, 8, 2160, 4096, kP, 8},
    {2160, 3840, kP, 1, 2160, 3840, kP, 1},
    {2160, 3840, kP, 2, 2160, 3840, kP, 2},
    {2160, 3840, kP, 3, 2160, 3840, kP, 3},
    {2160, 3840, kP, 4, 2160, 3840, kP, 4},
    {2160, 3840, kP, 5, 2160, 3840, kP, 5},
    {2160, 3840, kP, 6, 2160, 3840, kP, 6},
    {2160, 3840, kP, 8, 2160, 3840, kP, 8},
    {1088, 1920, kP, 1, 1080, 1920, kP, 1},
    {1088, 1920, kP, 2, 1080, 1920, kP, 2},
    {1088, 1920, kP, 3, 1080, 1920, kP, 3},
    {1088, 1920, kP, 4, 1080, 1920, kP, 4},
    {1088, 1920, kP, 5, 1080, 1920, kP, 5},
    {1088, 1920, kP, 6, 1080, 1920, kP, 6},
    {1088, 1920, kP, 7, 1080, 1920, kP, 7},
    {1088, 1920, kP, 8, 1080, 1920, kP, 8},
    {1088, 1920, kI, 3, 1080, 1920, kI, 3},
    {1088, 1920, kI, 4, 1080, 1920, kI, 4},
    {1088, 1920, kI, 5, 1080, 1920, kI, 5},
    {1088, 1440, kP, 1, 1080, 1920, kP, 1},
    {1088, 1440, kP, 2, 1080, 1920, kP, 2},
    {1088, 1440, kP, 3, 1080, 1920, kP, 3},
    {1088, 1440, kP, 4, 1080, 1920, kP, 4},
    {1088, 1440, kP, 5, 1080, 1920, kP, 5},
    {1088, 1440, kP, 6, 1080, 1920, kP, 6},
    {1088, 1440, kP, 7, 1080, 1920, kP, 7},
    {1088, 1440, kP, 8, 1080, 1920, kP, 8},
    {1088, 1440, kI, 3, 1080, 1920, kI, 3},
    {1088, 1440, kI, 4, 1080, 1920, kI, 4},
    {1088, 1440, kI, 5, 1080, 1920, kI, 5},
    {1088, 960, kP, 1, 1080, 1920, kP, 1},
    {1088, 960, kP, 2, 1080, 1920, kP, 2},
    {1088, 960, kP, 3, 1080, 1920, kP, 3},
    {1088, 960, kP, 4, 1080, 1920, kP, 4},
    {1088, 960, kP, 5, 1080, 1920, kP, 5},
    {1088, 960, kP, 6, 1080, 1920, kP, 6},
    {1088, 960, kP, 7, 1080, 1920, kP, 7},
    {1088, 960, kP, 8, 1080, 1920, kP, 8},
    {1088, 960, kI, 3, 1080, 1920, kI, 3},
    {1088, 960, kI, 4, 1080, 1920, kI, 4},
    {1088, 960, kI, 5, 1080, 1920, kI, 5},
    {1080, 1920, kP, 1, 1080, 1920, kP, 1},
    {1080, 1920, kP, 2, 1080, 1920, kP, 2},
    {1080, 1920, kP, 3, 1080, 1920, kP, 3},
    {1080, 1920, kP, 4, 1080, 1920, kP, 4},
    {1080, 1920, kP, 5, 1080, 1920, kP, 5},
    {1080, 1920, kP, 6, 1080, 1920, kP, 6},
    {1080, 1920, kP, 7, 1080, 1920, kP, 7},
    {1080, 1920, kP, 8, 1080, 1920, kP, 8},
    {1080, 1920, kI, 3, 1080, 1920, kI, 3},
    {1080, 1920, kI, 4, 1080, 1920, kI, 4},
    {1080, 1920, kI, 5, 1080, 1920, kI, 5},
    {1080, 1440, kP, 1, 1080, 1920, kP, 1},
    {1080, 1440, kP, 2, 1080, 1920, kP, 2},
    {1080, 1440, kP, 3, 1080, 1920, kP, 3},
    {1080, 1440, kP, 4, 1080, 1920, kP, 4},
    {1080, 1440, kP, 5, 1080, 1920, kP, 5},
    {1080, 1440, kP, 6, 1080, 1920, kP, 6},
    {1080, 1440, kP, 7, 1080, 1920, kP, 7},
    {1080, 1440, kP, 8, 1080, 1920, kP, 8},
    {1080, 1440, kI, 3, 1080, 1920, kI, 3},
    {1080, 1440, kI, 4, 1080, 1920, kI, 4},
    {1080, 1440, kI, 5, 1080, 1920, kI, 5},
    {1080, 960, kP, 1, 1080, 1920, kP, 1},
    {1080, 960, kP, 2, 1080, 1920, kP, 2},
    {1080, 960, kP, 3, 1080, 1920, kP, 3},
    {1080, 960, kP, 4, 1080, 1920, kP, 4},
    {1080, 960, kP, 5, 1080, 1920, kP, 5},
    {1080, 960, kP, 6, 1080, 1920, kP, 6},
    {1080, 960, kP, 7, 1080, 1920, kP, 7},
    {1080, 960, kP, 8, 1080, 1920, kP, 8},
    {1080, 960, kI, 3, 1080, 1920, kI, 3},
    {1080, 960, kI, 4, 1080, 1920, kI, 4},
    {1080, 960, kI, 5, 1080, 1920, kI, 5},
    {540, 1920, kP, 1, 1080, 1920, kP, 1},
    {540, 1920, kP, 2, 1080, 1920, kP, 2},
    {540, 1920, kP, 3, 1080, 1920, kP, 3},
    {540, 1920, kP, 4, 1080, 1920, kP, 4},
    {540, 1920, kP, 5, 1080, 1920, kP, 5},
    {540, 1920, kP, 6, 1080, 1920, kP, 6},
    {540, 1920, kP, 7, 1080, 1920, kP, 7},
    {540, 1920, kP, 8, 1080, 1920, kP, 8},
    {540, 1920, kI, 3, 1080, 1920, kI, 3},
    {540, 1920, kI, 4, 1080, 1920, kI, 4},
    {540, 1920, kI, 5, 1080, 1920, kI, 5},
    {720, 1280, kP, 1, 720, 1280, kP, 7},
    {720, 1280, kP, 2, 720, 1280, kP, 8},
    {720, 1280, kP, 3, 720, 1280, kP, 6},
    {720, 1280, kP, 4, 720, 1280, kP, 7},
    {720, 1280, kP, 5, 720, 1280, kP, 8},
    {720, 1280, kP, 6, 720, 1280, kP, 6},
    {720, 1280, kP, 7, 720, 1280, kP, 7},
    {720, 1280, kP, 8, 720, 1280, kP, 8},
    {720, 960, kP, 1, 720, 1280, kP, 7},
    {720, 960, kP, 2, 720, 1280, kP, 8},
    {720, 960, kP, 3, 720, 1280, kP, 6},
    {720, 960, kP, 4, 720, 1280, kP, 7},
    {720, 960, kP, 5, 720, 1280, kP, 8},
    {720, 960, kP, 6, 720, 1280, kP, 6},
    {720, 960, kP, 7, 720, 1280, kP, 7},
    {720, 960, kP, 8, 720, 1280, kP, 8},
    {720, 640, kP, 1, 720, 1280, kP, 7},
    {720, 640, kP, 2, 720, 1280, kP, 8},
    {720, 640, kP, 3, 720, 1280, kP, 6},
    {720, 640, kP, 4, 720, 1280, kP, 7},
    {720, 640, kP, 5, 720, 1280, kP, 8},
    {720, 640, kP, 6, 720, 1280, kP, 6},
    {720, 640, kP, 7, 720, 1280, kP, 7},
    {720, 640, kP, 8, 720, 1280, kP, 8},
    {576, 720, kP, 2, 576, 720, kI, 3},
    {576, 720, kP, 3, 576, 720, kI, 3},
    {576, 720, kP, 6, 576, 720, kI, 3},
    {576, 720, kP, 2, 576, 720, kI, 3},
    {576, 720, kP, 3, 576, 720, kI, 3},
    {576, 720, kI, 3, 576, 720, kI, 3},
    {576, 720, kI, 3, 576, 720, kI, 3},
    {576, 720, kI, 6, 576, 720, kI, 3},
    {576, 704, kI, 3, 576, 720, kI, 3},
    {576, 544, kP, 2, 576, 720, kI, 3},
    {576, 544, kP, 3, 576, 720, kI, 3},
    {576, 544, kP, 2, 576, 720, kI, 3},
    {576, 544, kP, 3, 576, 720, kI, 3},
    {576, 544, kI, 3, 576, 720, kI, 3},
    {576, 544, kI, 3, 576, 720, kI, 3},
    {576, 480, kP, 2, 576, 720, kI, 3},
    {576, 480, kP, 3, 576, 720, kI, 3},
    {576, 480, kP, 2, 576, 720, kI, 3},
    {576, 480, kP, 3, 576, 720, kI, 3},
    {576, 480, kI, 3, 576, 720, kI, 3},
    {576, 480, kI, 3, 576, 720, kI, 3},
    {576, 352, kP, 2, 576, 720, kI, 3},
    {576, 352, kP, 3, 576, 720, kI, 3},
    {576, 352, kP, 2, 576, 720, kI, 3},
    {576, 352, kP, 3, 576, 720, kI, 3},
    {576, 352, kI, 3, 576, 720, kI, 3},
    {576, 352, kI, 3, 576, 720, kI, 3},
    {480, 720, kP, 1, 480, 720, kI, 4},
    {480, 720, kP, 2, 480, 720, kI, 4},
    {480, 720, kP, 4, 480, 720, kI, 4},
    {480, 720, kP, 5, 480, 720, kI, 4},
    {480, 720, kP, 7, 480, 720, kI, 4},
    {480, 720, kP, 8, 480, 720, kI, 4},
    {480, 720, kP, 1, 480, 720, kI, 4},
    {480, 720, kP, 2, 480, 720, kI, 4},
    {480, 720, kP, 4, 480, 720, kI, 4},
    {480, 720, kP, 5, 480, 720, kI, 4},
    {480, 720, kP, 7, 480, 720, kI, 4},
    {480, 720, kP, 8, 480, 720, kI, 4},
    {480, 720, kI, 4, 480, 720, kI, 4},
    {480, 720, kI, 5, 480, 720, kI, 4},
    {480, 720, kI, 4, 480, 720, kI, 4},
    {480, 720, kI, 5, 480, 720, kI, 4},
    {480, 704, kP, 1, 480, 720, kI, 4},
    {480, 704, kP, 2, 480, 720, kI, 4},
    {480, 704, kP, 4, 480, 720, kI, 4},
    {480, 704, kP, 5, 480, 720, kI, 4},
    {480, 704, kP, 7, 480, 720, kI, 4},
    {480, 704, kP, 8, 480, 720, kI, 4},
    {480, 704, kP, 1, 480, 720, kI, 4},
    {480, 704, kP, 2, 480, 720, kI, 4},
    {480, 704, kP, 4, 480, 720, kI, 4},
    {480, 704, kP, 5, 480, 720, kI, 4},
    {480, 704, kP, 7, 480, 720, kI, 4},
    {480, 704, kP, 8, 480, 720, kI, 4},
    {480, 704, kI, 4, 480, 720, kI, 4},
    {480, 704, kI, 5, 480, 720, kI, 4},
    {480, 704, kI, 4, 480, 720, kI, 4},
    {480, 704, kI, 5, 480, 720, kI, 4},
    {480, 640, kP, 1, 480, 720, kI, 4},
    {480, 640, kP, 2, 480, 720, kI, 4},
    {480, 640, kP, 4, 480, 720, kI, 4},
    {480, 640, kP, 5, 480, 720, kI, 4},
    {480, 640, kP, 7, 480, 720, kI, 4},
    {480, 640, kP, 8, 480, 720, kI, 4},
    {480, 640, kI, 3, 576, 720, kI, 3},
    {480, 640, kI, 4, 480, 720, kI, 4},
    {480, 640, kI, 5, 480, 720, kI, 4},
    {480, 544, kP, 1, 480, 720, kI, 4},
    {480, 544, kP, 1, 480, 720, kI, 4},
    {480, 544, kP, 4, 480, 720, kI, 4},
    {480, 544, kP, 4, 480, 720, kI, 4},
    {480, 544, kI, 4, 480, 720, kI, 4},
    {480, 544, kI, 4, 480, 720, kI, 4},
    {480, 528, kP, 1, 480, 720, kI, 4},
    {480, 528, kI, 4, 480, 720, kI, 4},
    {480, 480, kP, 1, 480, 720, kI, 4},
    {480, 480, kP, 1, 480, 720, kI, 4},
    {480, 480, kP, 4, 480, 720, kI, 4},
    {480, 480, kP, 4, 480, 720, kI, 4},
    {480, 480, kI, 4, 480, 720, kI, 4},
    {480, 480, kI, 4, 480, 720, kI, 4},
    {480, 352, kP, 1, 480, 720, kI, 4},
    {480, 352, kP, 1, 480, 720, kI, 4},
    {480, 352, kP, 4, 480, 720, kI, 4},
    {480, 352, kP, 4, 480, 720, kI, 4},
    {480, 352, kI, 4, 480, 720, kI, 4},
    {480, 352, kI, 4, 480, 720, kI, 4},
    {0, 0, VIDEO_SCAN_UNKNOWN, 0, 0, 0, VIDEO_SCAN_UNKNOWN, 0},
};
// Matrix copies by index up to kScalerMatrixRows, so table and constant must agree. Adding a row
// means raising the constant in the header too, or the build stops here.
static_assert(sizeof kMatrix / sizeof kMatrix[0] == kScalerMatrixRows + 1, "201 rows and the end row");

struct Matrix {
  ScalerMatrixRow_t rows[kScalerMatrixRows + 1];
  Matrix() {
    // The bound is inclusive, so index 201, the row of zeros, is copied as well. The search stops
    // on its zero height and has no other end mark.
    for (unsigned i = 0; i <= kScalerMatrixRows; ++i) {
      const Row_t& r = kMatrix[i];
      rows[i] = {r.inHeight, r.inWidth, r.inScan, static_cast<VideoFrameRate_e>(r.inRate),
                 r.outHeight, r.outWidth, r.outScan, static_cast<VideoFrameRate_e>(r.outRate)};
    }
  }
};

log4cpp::Category& Log() { return log4cpp::Category::getInstance("UhdVidFormatHelper"); }

// The aspect of an output raster: 16:9 and 4:3 stay, anything else becomes 16:9.
VideoAspectRatio_e OutputAspect(VideoAspectRatio_e aspect) {
  return aspect == VIDEO_ASPECT_16_9 || aspect == VIDEO_ASPECT_4_3 ? aspect : VIDEO_ASPECT_16_9;
}

// The SD raster of the rate's family: 576i for 25 and 50, else 480i at 29.97.
void SdRaster(unsigned& height, unsigned& width, VideoScanType_e& scan, VideoFrameRate_e& rate) {
  // The family has to be read before the last line overwrites rate, which is input and result at
  // once: 50 comes in, 25 goes out.
  const bool pal = rate == VIDEO_FRAME_RATE_25 || rate == VIDEO_FRAME_RATE_50;
  height = pal ? 576 : 480;
  width = 720;
  scan = VIDEO_SCAN_INTERLACED;
  rate = pal ? VIDEO_FRAME_RATE_25 : VIDEO_FRAME_RATE_29_97;
}

}  // namespace

// The table is built on the first call, and C++11 makes that initialisation thread-safe. The
// pointer stays valid until program exit and is not the caller's to free.
const ScalerMatrixRow_t* GetScalerMatrix() {
  static const Matrix matrix;
  return matrix.rows;
}

// A scan that is neither progressive nor segmented counts as interlaced, so the result does not
// show whether the scan was known.
VideoFormatBase::ScanType_e GetUhdScanType(VideoScanType_e scan) {
  switch (scan) {
    case VIDEO_SCAN_PROGRESSIVE: return VideoFormatBase::SCAN_PROGRESSIVE;
    case VIDEO_SCAN_SEGMENTED: return VideoFormatBase::SCAN_PSF;
    default: return VideoFormatBase::SCAN_INTERLACED;
  }
}

// The cast holds only while both enumerations number the rates from 23.98 to 60 alike; renumbering
// one of them needs a real mapping here. A rate outside that span comes out as 23.98.
VideoFormatBase::FrameRate_e GetUhdFrameRate(VideoFrameRate_e rate) {
  // The output's rates use the format id's numbers.
  return rate >= VIDEO_FRAME_RATE_23_98 && rate <= VIDEO_FRAME_RATE_60 ? static_cast<VideoFormatBase::FrameRate_e>(rate)
                                                                        : VideoFormatBase::FR_23_98;
}

// Other aspects become 1:1 here, whereas OutputAspect turns them into 16:9.
VideoFormatBase::AspectRatio_e GetUhdAspectRatio(VideoAspectRatio_e aspect) {
  switch (aspect) {
    case VIDEO_ASPECT_16_9: return VideoFormatBase::AR_16X9;
    case VIDEO_ASPECT_4_3: return VideoFormatBase::AR_4X3;
    default: return VideoFormatBase::AR_1X1;
  }
}

// Picks the first row whose input height and width are at most the given ones and whose rate is at
// least the given one. For 3840x2160 progressive at rate 7 the 4096 rows are too wide, the 3840
// rows of rates 1 to 6 are too slow, and the row of rate 8 is taken.
void GetValidScalerSettings(unsigned& height, unsigned& width, VideoScanType_e& scan, VideoFrameRate_e& rate,
                            VideoAspectRatio_e& aspect, unsigned videoIndex) {
  if (videoIndex != 0) {
    Log().error("OutputManager::%s, videoIndex is out of range (0), actual: %u", "GetValidScalerSettings", videoIndex);
    return;
  }
  // This only logs, and the values go on. A zero height or width ends in the SD fallback just
  // below. A zero rate with a usable size reaches the search, where it passes the rate test of
  // each row, so 1920x1080 progressive comes out at rate 1.
  if (height == 0 || width == 0 || rate == 0)
    Log().error("OutputManager::%s invalid input: height: %d, width: %d, frameRate: %d, videoIndex: %d",
                "GetValidScalerSettings", height, width, static_cast<int>(rate), videoIndex);

  // 480 and 352 are the smallest input height and width in the matrix, so anything smaller could
  // match no row. A negative rate is caught here because it would pass every rate test. This path
  // keeps a 4:3 aspect, unlike the fallback after the search.
  if (height < 480 || width < 352 || static_cast<int>(rate) < 0) {
    aspect = OutputAspect(aspect);
    SdRaster(height, width, scan, rate);
    return;
  }

  const ScalerMatrixRow_t* candidate = nullptr;
  for (const ScalerMatrixRow_t* row = GetScalerMatrix(); row->inHeight != 0; ++row) {
    if (row->inHeight > height) continue;
    // Once a row fits, only rows of the same input height may replace it, so looking for the right
    // scan does not lower the resolution. Until one fits, the search goes on to other heights:
    // 720x576 progressive at rate 7 finds no 576 row fast enough and takes the 480 row of rate 7,
    // which gives 480i at 29.97.
    if (candidate && row->inHeight != candidate->inHeight) break;
    // A row serves rates up to its own, so a missing rate moves up to the next listed one: 720x576
    // progressive at rate 5 has rows for 2, 3 and 6 and takes 6.
    if (row->inWidth > width || static_cast<int>(rate) > static_cast<int>(row->inRate)) continue;
    if (!candidate) candidate = row;
    // Progressive rows come first within a width, so an interlaced input may hold one of them
    // while it looks further. 1920x1080 interlaced at rate 3 goes on to the interlaced row of rate
    // 3; at rate 6 no interlaced row is fast enough and the progressive row of rate 6 stands.
    if (row->inScan == scan) {
      candidate = row;
      break;
    }
  }
  // This happens when the rate is too high for a narrow, low raster: 544x480 has rows up to rate 4
  // only, so rate 5 becomes 480i at 29.97 and rate 6 becomes 576i at 25.
  if (!candidate) {
    SdRaster(height, width, scan, rate);
    aspect = VIDEO_ASPECT_16_9;
    return;
  }
  height = candidate->outHeight;
  width = candidate->outWidth;
  scan = candidate->outScan;
  rate = candidate->outRate;
  // The matrix has no aspect column, so the aspect follows from the caller's value and not from
  // the row.
  aspect = OutputAspect(aspect);
}

// Modes are 0 to 7 for 4096x2160, 8 to 15 for 3840x2160, 16 to 23 for 1080p, 24 to 26 for 1080i,
// 29 to 31 for 720 lines, and 33, 35, 37 and 39 for SD. GetSDFormatSimultaneousHD names these
// numbers literally, so both functions must change together. The scan matters only at 1080 lines.
unsigned getVideoMode(unsigned height, unsigned width, VideoScanType_e scan, VideoFrameRate_e rate,
                      VideoAspectRatio_e aspect, unsigned) {
  const int r = static_cast<int>(rate);
  // At 2160 lines and for 1080p, a rate outside 1 to 8 gets the mode of rate 5, for example 24 - 5
  // = 19. The check also keeps the unsigned subtractions from wrapping.
  const bool knownRate = r >= 1 && r <= 8;
  switch (height) {
    case 2160:
      // Rates 1 to 8 count down from the mode of rate 1.
      if (width == 4096) return knownRate ? 8u - static_cast<unsigned>(r) : 3u;
      // Rate 1 gives 15 and rate 8 gives 8, directly above the 4096 modes, which end at 8 - 1 = 7.
      if (width == 3840) return knownRate ? 16u - static_cast<unsigned>(r) : 11u;
      return kInvalidVideoMode;
    case 1080:
      if (scan == VIDEO_SCAN_PROGRESSIVE) return knownRate ? 24u - static_cast<unsigned>(r) : 19u;
      // Every rate other than 25 and 29.97 shares mode 24, so 30 lands there.
      if (scan == VIDEO_SCAN_INTERLACED) return rate == VIDEO_FRAME_RATE_25 ? 26u : rate == VIDEO_FRAME_RATE_29_97 ? 25u : 24u;
      return kInvalidVideoMode;
    case 720: return rate == VIDEO_FRAME_RATE_50 ? 31u : rate == VIDEO_FRAME_RATE_59_94 ? 30u : 29u;
    case 576: return aspect == VIDEO_ASPECT_16_9 ? 33u : 37u;
    case 480: return aspect == VIDEO_ASPECT_16_9 ? 35u : 39u;
    // A height outside the list shares mode 8 with 3840x2160 at rate 8; it does not get
    // kInvalidVideoMode.
    default: return 8u;
  }
}

// Width comes before height here, the reverse of getVideoMode and GetValidScalerSettings. Both are
// unsigned, so the compiler does not notice a swap.
bool GetSDFormatSimultaneousHD(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                               VideoAspectRatio_e& aspect) {
  switch (getVideoMode(height, width, scan, rate, aspect, 0)) {
    // The rate set in these cases steers SdRaster to the right family. 1080p at rate 6 has mode 24
    // - 6 = 18 and becomes 576i at 25; 1080p at rate 1 has mode 23 and becomes 480i at 29.97.
    case 16: case 17: case 19: case 20: case 22: case 23: case 24: case 25: case 29: case 30:
      rate = VIDEO_FRAME_RATE_29_97;
      break;
    case 18: case 21: case 26: case 31:
      rate = VIDEO_FRAME_RATE_25;
      break;
    default:
      // UHD modes, SD modes and kInvalidVideoMode leave the raster as it came. The result is true
      // here as well, so it does not tell whether anything was replaced.
      return true;
  }
  SdRaster(height, width, scan, rate);
  aspect = VIDEO_ASPECT_16_9;
  return true;
}

std::string TransVideoFormatString(int width, int height, VideoScanType_e scan, VideoFrameRate_e rate) {
  // Fractions are cut off and not rounded, so 23.98 and 24 stay distinct as 23 and 24.
  static const int kWholeRates[] = {23, 24, 25, 29, 30, 50, 59, 60};
  const int r = static_cast<int>(rate);
  // The range check must come before the lookup, since r - 1 is used as an index into the eight
  // rates.
  if (r < 1 || r > 8) return std::string();
  std::string text = XP::Str::Format("%dx%d-%d", width, height, kWholeRates[r - 1]);
  // Segmented and unknown scans are written as "I" too.
  text += scan == VIDEO_SCAN_PROGRESSIVE ? "P" : "I";
  // The whole text is compared, so only the exact raster gets a suffix: 720x480 interlaced at rate
  // 5 stays "720x480-30I".
  if (text == "720x576-25I") text += "-PAL-BDGI";
  if (text == "720x480-29I") text += "-NTSC";
  return text;
}
