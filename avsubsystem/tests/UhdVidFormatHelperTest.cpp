// Output-format selection: the scaler matrix as the rule applies it, the output modes, the SD
// companions, the format texts and the list of output formats.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>
#include <tuple>

#include "UhdVidFormatHelper.h"
#include "VideoOutputFormatGenerator.h"

namespace {

// Feeds decoded rasters through the output-format helpers and compares the results with literal
// tables. The scaler and SD-companion calls rewrite their arguments in place, so those tests load
// each case into local variables, make the call and compare the locals afterwards. The scaler
// matrix is checked from two sides: by its effect on sample inputs, and row by row against a
// condensed copy held here. A change to a matrix row therefore usually needs the condensed copy
// changed too, and perhaps a sample case. The remaining tests cover mode numbers, texts and enum
// conversions, and the generator's list.
const VideoScanType_e I = VIDEO_SCAN_INTERLACED;
const VideoScanType_e P = VIDEO_SCAN_PROGRESSIVE;

// One input raster and the raster expected after the call. Rates are plain ints so that the tables
// stay compact; they are cast to VideoFrameRate_e for the call and back to int for the comparison.
struct ScalerCase {
  unsigned width, height;
  VideoScanType_e scan;
  int rate;
  VideoAspectRatio_e aspect;
  unsigned outWidth, outHeight;
  VideoScanType_e outScan;
  int outRate;
  VideoAspectRatio_e outAspect;
};

TEST(ScalerSettings, DecodedRastersBecomeRastersTheScalerProduces) {
  const VideoAspectRatio_e W = VIDEO_ASPECT_16_9, N = VIDEO_ASPECT_4_3, U = VIDEO_ASPECT_UNKNOWN;
  // The rate acts as a lower bound within a raster's rows, and the row's own output rate is what
  // comes back. For 1280x720p at rate 4 the row "4>7" gives 7. For 1280x720 interlaced at rate 3
  // the matrix has no interlaced row, so the progressive row "3>6" is used and both scan and rate
  // change. A matching scan is thus preferred but not required.
  const ScalerCase cases[] = {
      // The progressive rows of rate 3 and up qualify first; the interlaced one wins by scan.
      {1920, 1080, I, 3, W, 1920, 1080, I, 3, W},
      {720, 576, P, 6, N, 720, 576, I, 3, N},
      {1280, 720, P, 4, W, 1280, 720, P, 7, W},
      {3840, 2160, P, 4, W, 3840, 2160, P, 4, W},
      // No 4096 row of rate 4: the rate-5 row is the first that qualifies.
      {4096, 2160, P, 4, W, 4096, 2160, P, 5, W},
      {4096, 2160, P, 7, W, 4096, 2160, P, 8, W},
      {640, 480, I, 3, N, 720, 576, I, 3, N},
      {640, 480, I, 5, N, 720, 480, I, 4, N},
      // Small inputs: the SD raster of the rate's family, aspect 16:9 unless 4:3.
      {352, 288, P, 3, U, 720, 576, I, 3, W},
      {352, 288, I, 6, N, 720, 576, I, 3, N},
      {352, 288, P, 4, W, 720, 480, I, 4, W},
      {351, 576, P, 1, W, 720, 480, I, 4, W},
      // Between 1088 and 2160 lines the 1088 group applies.
      {1920, 1200, P, 3, W, 1920, 1080, P, 3, W},
      {3000, 2160, P, 3, W, 1920, 1080, P, 3, W},
      // 1080 interlaced above rate 5 has no interlaced row: the first progressive one.
      {1920, 1080, I, 6, W, 1920, 1080, P, 6, W},
      {1440, 1080, I, 4, W, 1920, 1080, I, 4, W},
      {1920, 540, P, 7, W, 1920, 1080, P, 7, W},
      {1280, 720, I, 3, W, 1280, 720, P, 6, W},
      {960, 720, P, 8, W, 1280, 720, P, 8, W},
      {704, 576, I, 3, N, 720, 576, I, 3, N},
      {544, 576, P, 2, N, 720, 576, I, 3, N},
      {720, 480, P, 5, N, 720, 480, I, 4, N},
      {704, 480, I, 5, N, 720, 480, I, 4, N},
      {528, 480, P, 1, N, 720, 480, I, 4, N},
      {480, 480, I, 4, N, 720, 480, I, 4, N},
      // No qualifying row at all: the SD raster of the rate, aspect 16:9.
      {400, 500, P, 6, N, 720, 576, I, 3, W},
      {400, 500, P, 7, N, 720, 480, I, 4, W},
      // An unknown aspect becomes 16:9.
      {1920, 1080, P, 3, U, 1920, 1080, P, 3, W},
  };
  for (const ScalerCase& c : cases) {
    // Fresh copies for every case, because the call overwrites all five values and the table must
    // keep the input for the failure message.
    unsigned width = c.width, height = c.height;
    VideoScanType_e scan = c.scan;
    VideoFrameRate_e rate = static_cast<VideoFrameRate_e>(c.rate);
    VideoAspectRatio_e aspect = c.aspect;
    // Height comes before width here, while the tables list width first. Both are unsigned, so
    // swapping them would still compile.
    GetValidScalerSettings(height, width, scan, rate, aspect, 0);
    EXPECT_EQ(std::make_tuple(width, height, scan, static_cast<int>(rate), aspect),
              std::make_tuple(c.outWidth, c.outHeight, c.outScan, c.outRate, c.outAspect))
        << c.width << "x" << c.height << " scan " << c.scan << " rate " << c.rate;
  }
}

// The inputs are chosen so that a conversion would be visible: with index 0 the same 352x288
// progressive raster at rate 3 with unknown aspect becomes 720x576 interlaced at 16:9, as the case
// table above expects.
TEST(ScalerSettings, AVideoIndexOtherThanZeroChangesNothing) {
  unsigned width = 352, height = 288;
  VideoScanType_e scan = P;
  VideoFrameRate_e rate = VIDEO_FRAME_RATE_25;
  VideoAspectRatio_e aspect = VIDEO_ASPECT_UNKNOWN;
  GetValidScalerSettings(height, width, scan, rate, aspect, 1);
  EXPECT_EQ(std::make_tuple(width, height, scan, rate, aspect),
            std::make_tuple(352u, 288u, P, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_UNKNOWN));
}

// The matrix in its condensed form: one line per input raster and scan, its row rates in row
// order ("a>b" where the output rate b differs from the row rate a), then the output raster.
struct MatrixGroup {
  // A group has a single output raster. An input whose output depends on the rate needs several
  // groups, such as 640x480 interlaced: rate 3 goes to 720x576, rates 4 and 5 go to 720x480.
  unsigned width, height;
  char scan;
  // Tokens are separated by blanks, and one token stands for one matrix row. A repeated rate is a
  // repeated row and must stay: "3 3" expands to two rows.
  const char* rates;
  unsigned outWidth, outHeight;
  char outScan;
};

// The order of the groups matters as much as their content, since the expanded rows are compared
// with the matrix index by index. A group moved or a token dropped shifts all the rows after it.
const MatrixGroup kGroups[] = {
    {4096, 2160, 'p', "2 3 5 6 8", 4096, 2160, 'p'},
    {3840, 2160, 'p', "1 2 3 4 5 6 8", 3840, 2160, 'p'},
    {1920, 1088, 'p', "1 2 3 4 5 6 7 8", 1920, 1080, 'p'}, {1920, 1088, 'i', "3 4 5", 1920, 1080, 'i'},
    {1440, 1088, 'p', "1 2 3 4 5 6 7 8", 1920, 1080, 'p'}, {1440, 1088, 'i', "3 4 5", 1920, 1080, 'i'},
    {960, 1088, 'p', "1 2 3 4 5 6 7 8", 1920, 1080, 'p'},  {960, 1088, 'i', "3 4 5", 1920, 1080, 'i'},
    {1920, 1080, 'p', "1 2 3 4 5 6 7 8", 1920, 1080, 'p'}, {1920, 1080, 'i', "3 4 5", 1920, 1080, 'i'},
    {1440, 1080, 'p', "1 2 3 4 5 6 7 8", 1920, 1080, 'p'}, {1440, 1080, 'i', "3 4 5", 1920, 1080, 'i'},
    {960, 1080, 'p', "1 2 3 4 5 6 7 8", 1920, 1080, 'p'},  {960, 1080, 'i', "3 4 5", 1920, 1080, 'i'},
    {1920, 540, 'p', "1 2 3 4 5 6 7 8", 1920, 1080, 'p'},  {1920, 540, 'i', "3 4 5", 1920, 1080, 'i'},
    {1280, 720, 'p', "1>7 2>8 3>6 4>7 5>8 6 7 8", 1280, 720, 'p'},
    {960, 720, 'p', "1>7 2>8 3>6 4>7 5>8 6 7 8", 1280, 720, 'p'},
    {640, 720, 'p', "1>7 2>8 3>6 4>7 5>8 6 7 8", 1280, 720, 'p'},
    {720, 576, 'p', "2>3 3 6>3 2>3 3", 720, 576, 'i'},
    {720, 576, 'i', "3 3 6>3", 720, 576, 'i'},
    {704, 576, 'i', "3", 720, 576, 'i'},
    {544, 576, 'p', "2>3 3 2>3 3", 720, 576, 'i'}, {544, 576, 'i', "3 3", 720, 576, 'i'},
    {480, 576, 'p', "2>3 3 2>3 3", 720, 576, 'i'}, {480, 576, 'i', "3 3", 720, 576, 'i'},
    {352, 576, 'p', "2>3 3 2>3 3", 720, 576, 'i'}, {352, 576, 'i', "3 3", 720, 576, 'i'},
    {720, 480, 'p', "1>4 2>4 4 5>4 7>4 8>4 1>4 2>4 4 5>4 7>4 8>4", 720, 480, 'i'},
    {720, 480, 'i', "4 5>4 4 5>4", 720, 480, 'i'},
    {704, 480, 'p', "1>4 2>4 4 5>4 7>4 8>4 1>4 2>4 4 5>4 7>4 8>4", 720, 480, 'i'},
    {704, 480, 'i', "4 5>4 4 5>4", 720, 480, 'i'},
    {640, 480, 'p', "1>4 2>4 4 5>4 7>4 8>4", 720, 480, 'i'},
    {640, 480, 'i', "3", 720, 576, 'i'}, {640, 480, 'i', "4 5>4", 720, 480, 'i'},
    {544, 480, 'p', "1>4 1>4 4 4", 720, 480, 'i'}, {544, 480, 'i', "4 4", 720, 480, 'i'},
    {528, 480, 'p', "1>4", 720, 480, 'i'},          {528, 480, 'i', "4", 720, 480, 'i'},
    {480, 480, 'p', "1>4 1>4 4 4", 720, 480, 'i'}, {480, 480, 'i', "4 4", 720, 480, 'i'},
    {352, 480, 'p', "1>4 1>4 4 4", 720, 480, 'i'}, {352, 480, 'i', "4 4", 720, 480, 'i'},
};

// Expands the condensed groups into full rows and compares them with the real matrix at the same
// index, so a reordered matrix fails even when it holds the same rows. Order counts because the
// selection takes the first qualifying row in some cases, such as 4096x2160p at rate 4, which gets
// the rate-5 row.
TEST(ScalerSettings, TheMatrixHoldsItsRowsInOrder) {
  std::vector<ScalerMatrixRow_t> expected;
  for (const MatrixGroup& g : kGroups) {
    std::istringstream rates(g.rates);
    for (std::string rate; rates >> rate;) {
      const size_t arrow = rate.find('>');
      // With no arrow, find returns npos and substr(0, npos) yields the whole token, so "6" gives
      // 6 for both rates. "5>8" splits into 5 and 8.
      const int in = std::stoi(rate.substr(0, arrow));
      const int out = arrow == std::string::npos ? in : std::stoi(rate.substr(arrow + 1));
      // The row is filled by position, height before width on both the input and output side, the
      // reverse of MatrixGroup. Any scan letter other than 'p' counts as interlaced.
      expected.push_back({g.height, g.width, g.scan == 'p' ? P : I, static_cast<VideoFrameRate_e>(in), g.outHeight,
                          g.outWidth, g.outScan == 'p' ? P : I, static_cast<VideoFrameRate_e>(out)});
    }
  }
  // This has to be fatal: the loop below indexes expected up to kScalerMatrixRows and would read
  // past its end if the condensed table were shorter.
  ASSERT_EQ(expected.size(), kScalerMatrixRows);
  const ScalerMatrixRow_t* rows = GetScalerMatrix();
  for (unsigned i = 0; i < kScalerMatrixRows; ++i) {
    const ScalerMatrixRow_t& e = expected[i];
    EXPECT_EQ(std::make_tuple(rows[i].inWidth, rows[i].inHeight, rows[i].inScan, rows[i].inRate, rows[i].outWidth,
                              rows[i].outHeight, rows[i].outScan, rows[i].outRate),
              std::make_tuple(e.inWidth, e.inHeight, e.inScan, e.inRate, e.outWidth, e.outHeight, e.outScan, e.outRate))
        << "row " << i;
  }
}

// The matrix can be walked by count or until a height of 0. Both walks agree only if no row within
// the count has height 0 and the entry just after it does, which is what the two height checks
// establish.
TEST(ScalerSettings, TheMatrixHasItsRowsAndEndsWithAZeroHeight) {
  const ScalerMatrixRow_t* rows = GetScalerMatrix();
  std::set<unsigned> outputs;
  for (unsigned i = 0; i < kScalerMatrixRows; ++i) {
    ASSERT_NE(rows[i].inHeight, 0u) << "row " << i;
    // Packs a raster into one number, height times 10000 plus width: 2160 and 4096 give 21604096.
    // The widths stay below 10000, so two different rasters cannot collide.
    outputs.insert(rows[i].outHeight * 10000 + rows[i].outWidth);
    // Every output raster has an output mode.
    EXPECT_NE(getVideoMode(rows[i].outHeight, rows[i].outWidth, rows[i].outScan, rows[i].outRate,
                           VIDEO_ASPECT_16_9, 0),
              kInvalidVideoMode)
        << "row " << i;
  }
  // kScalerMatrixRows does not count the closing row, so this index is still inside the array.
  EXPECT_EQ(rows[kScalerMatrixRows].inHeight, 0u);
  EXPECT_EQ(outputs, (std::set<unsigned>{21604096, 21603840, 10801920, 7201280, 5760720, 4800720}));
}

// Mode 0 is a real mode, that of 4096x2160p at rate 8, so callers must compare with
// kInvalidVideoMode and not test for zero. Rates 0 and 9 still yield a mode at 2160 lines, whereas
// a width of 2000 there or a segmented 1080 scan is invalid. A height outside the table is not
// reported as invalid either: 800x600 gives 8. For the SD rasters the aspect matters: 720x576 is
// 33 at 16:9 and 37 at 4:3.
TEST(VideoMode, ModesFollowHeightWidthScanRateAndAspect) {
  const VideoAspectRatio_e W = VIDEO_ASPECT_16_9, N = VIDEO_ASPECT_4_3;
  const struct {
    unsigned width, height;
    VideoScanType_e scan;
    int rate;
    VideoAspectRatio_e aspect;
    unsigned mode;
  } cases[] = {
      {4096, 2160, P, 1, W, 7}, {4096, 2160, P, 8, W, 0},  {4096, 2160, P, 0, W, 3},
      {3840, 2160, P, 1, W, 15}, {3840, 2160, P, 4, W, 12}, {3840, 2160, P, 8, W, 8},
      {3840, 2160, P, 9, W, 11}, {2000, 2160, P, 3, W, kInvalidVideoMode},
      {1920, 1080, P, 1, W, 23}, {1920, 1080, P, 3, W, 21}, {1920, 1080, P, 8, W, 16},
      {1920, 1080, P, 0, W, 19}, {1920, 1080, I, 3, W, 26}, {1920, 1080, I, 4, W, 25},
      {1920, 1080, I, 5, W, 24}, {1920, 1080, VIDEO_SCAN_SEGMENTED, 3, W, kInvalidVideoMode},
      {1280, 720, P, 6, W, 31},  {1280, 720, P, 7, W, 30},  {1280, 720, P, 8, W, 29},
      {720, 576, I, 3, W, 33},   {720, 576, I, 3, N, 37},   {720, 480, I, 4, W, 35},
      {720, 480, I, 4, N, 39},   {800, 600, P, 3, W, 8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(getVideoMode(c.height, c.width, c.scan, static_cast<VideoFrameRate_e>(c.rate), c.aspect, 0), c.mode)
        << c.width << "x" << c.height << " scan " << c.scan << " rate " << c.rate << " aspect " << c.aspect;
}

// The rate decides the companion: 3 and 6 lead to 576 lines at rate 3, while 1, 4, 5, 7 and 8 lead
// to 480 lines at rate 4. The result is interlaced and 720 wide in both families.
TEST(VideoMode, HdRastersHaveTheSdCompanionOfTheirFamily) {
  const struct {
    unsigned width, height;
    VideoScanType_e scan;
    int rate;
    unsigned outHeight;
    int outRate;
  } cases[] = {
      {1920, 1080, P, 8, 480, 4}, {1920, 1080, P, 7, 480, 4}, {1920, 1080, P, 6, 576, 3},
      {1920, 1080, P, 3, 576, 3}, {1920, 1080, P, 1, 480, 4}, {1920, 1080, I, 3, 576, 3},
      {1920, 1080, I, 4, 480, 4}, {1920, 1080, I, 5, 480, 4}, {1280, 720, P, 6, 576, 3},
      {1280, 720, P, 7, 480, 4},  {1280, 720, P, 8, 480, 4},
  };
  for (const auto& c : cases) {
    unsigned width = c.width, height = c.height;
    VideoScanType_e scan = c.scan;
    VideoFrameRate_e rate = static_cast<VideoFrameRate_e>(c.rate);
    // Starts at 4:3 so that the expected 16:9 proves the call sets the aspect itself.
    VideoAspectRatio_e aspect = VIDEO_ASPECT_4_3;
    // Width comes first in this call, unlike GetValidScalerSettings and getVideoMode.
    EXPECT_TRUE(GetSDFormatSimultaneousHD(width, height, scan, rate, aspect));
    EXPECT_EQ(std::make_tuple(width, height, scan, static_cast<int>(rate), aspect),
              std::make_tuple(720u, c.outHeight, I, c.outRate, VIDEO_ASPECT_16_9))
        << c.width << "x" << c.height << " scan " << c.scan << " rate " << c.rate;
  }
  // UHD and SD rasters stay as they are.
  for (unsigned height : {2160u, 576u}) {
    // The call may write to h, so height keeps the original for the comparison.
    unsigned width = height == 2160 ? 3840 : 720, h = height;
    VideoScanType_e scan = height == 2160 ? P : I;
    VideoFrameRate_e rate = VIDEO_FRAME_RATE_25;
    VideoAspectRatio_e aspect = VIDEO_ASPECT_4_3;
    // True is returned here as well, so the result does not tell whether a companion was
    // substituted; only the values do.
    EXPECT_TRUE(GetSDFormatSimultaneousHD(width, h, scan, rate, aspect));
    EXPECT_EQ(std::make_tuple(h, rate, aspect), std::make_tuple(height, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3));
  }
}

TEST(FormatText, TextsAndConversions) {
  // The text drops the fraction of the rate instead of rounding it: 23.98 becomes 23 and 59.94
  // becomes 59. The SD rasters also carry a standard's name as a suffix.
  EXPECT_EQ(TransVideoFormatString(1920, 1080, P, VIDEO_FRAME_RATE_23_98), "1920x1080-23P");
  EXPECT_EQ(TransVideoFormatString(1920, 1080, I, VIDEO_FRAME_RATE_29_97), "1920x1080-29I");
  EXPECT_EQ(TransVideoFormatString(1280, 720, P, VIDEO_FRAME_RATE_59_94), "1280x720-59P");
  EXPECT_EQ(TransVideoFormatString(720, 576, I, VIDEO_FRAME_RATE_25), "720x576-25I-PAL-BDGI");
  EXPECT_EQ(TransVideoFormatString(720, 480, I, VIDEO_FRAME_RATE_29_97), "720x480-29I-NTSC");
  // A rate without a text empties the whole string, not just the rate part.
  EXPECT_EQ(TransVideoFormatString(720, 480, I, VIDEO_FRAME_RATE_UNKNOWN), "");
  EXPECT_EQ(TransVideoFormatString(720, 480, I, static_cast<VideoFrameRate_e>(9)), "");

  EXPECT_EQ(GetUhdScanType(I), VideoFormatBase::SCAN_INTERLACED);
  EXPECT_EQ(GetUhdScanType(P), VideoFormatBase::SCAN_PROGRESSIVE);
  EXPECT_EQ(GetUhdScanType(VIDEO_SCAN_SEGMENTED), VideoFormatBase::SCAN_PSF);
  // Unknown values fall back to ordinary ones: interlaced for the scan, 23.98 for the rate and 1:1
  // for the aspect. After conversion an unknown scan or rate looks the same as a genuine one.
  EXPECT_EQ(GetUhdScanType(VIDEO_SCAN_UNKNOWN), VideoFormatBase::SCAN_INTERLACED);
  EXPECT_EQ(GetUhdFrameRate(VIDEO_FRAME_RATE_60), VideoFormatBase::FR_60_00);
  EXPECT_EQ(GetUhdFrameRate(VIDEO_FRAME_RATE_UNKNOWN), VideoFormatBase::FR_23_98);
  EXPECT_EQ(GetUhdFrameRate(static_cast<VideoFrameRate_e>(9)), VideoFormatBase::FR_23_98);
  EXPECT_EQ(GetUhdAspectRatio(VIDEO_ASPECT_16_9), VideoFormatBase::AR_16X9);
  EXPECT_EQ(GetUhdAspectRatio(VIDEO_ASPECT_4_3), VideoFormatBase::AR_4X3);
  EXPECT_EQ(GetUhdAspectRatio(VIDEO_ASPECT_UNKNOWN), VideoFormatBase::AR_1X1);
}

TEST(OutputFormats, TheListHoldsTheOutputsRastersAndTellsValidFromInvalid) {
  VideoOutputFormatGenerator generator;
  const std::vector<UhdVideoFormatMatrix_t>& list = generator.GetFormats();
  // Fatal because the checks below index up to 33.
  ASSERT_EQ(list.size(), 34u);
  // These entries pin positions as well as texts, so inserting a format in the middle of the list
  // breaks them even if the lookup still works.
  EXPECT_EQ(list[0].format.GetFormatString(), "3840x2160p 16x9 23.98fps");
  EXPECT_EQ(list[16].format.GetFormatString(), "1920x1080p 16x9 60.00fps");
  EXPECT_EQ(list[24].format.GetFormatString(), "1920x1080i 16x9 30.00fps");
  EXPECT_EQ(list[29].format.GetFormatString(), "1280x720p 16x9 50.00fps");
  EXPECT_EQ(list[31].format.GetFormatString(), "720x576i 4x3 25.00fps");
  EXPECT_EQ(list[33].format.GetFormatString(), "720x480i 4x3 29.97fps");
  for (const UhdVideoFormatMatrix_t& row : list) {
    // Looks each row up by its own raster fields, which ties those fields to the stored format: a
    // row whose format disagreed with them would return a different id.
    const ValueState_t<UhdVidFormat> found = generator.GetFormat(row.height, row.width, row.scan, row.rate, row.aspect);
    EXPECT_TRUE(found.valid) << row.format.GetFormatString();
    EXPECT_EQ(found.value.GetId(), row.format.GetId());
  }
  // 1080p 25 exists only at 16:9; the id is built all the same.
  const ValueState_t<UhdVidFormat> narrow = generator.GetFormat(1080, 1920, P, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_4_3);
  // A caller has to read the valid flag, since value is filled even for a raster outside the list.
  EXPECT_FALSE(narrow.valid);
  EXPECT_EQ(narrow.value.GetFormatString(), "1920x1080p 4x3 25.00fps");
  EXPECT_FALSE(generator.GetFormat(1080, 1920, I, VIDEO_FRAME_RATE_50, VIDEO_ASPECT_16_9).valid);
  EXPECT_FALSE(generator.GetFormat(720, 1280, P, VIDEO_FRAME_RATE_25, VIDEO_ASPECT_16_9).valid);
  // A second generator has the same list.
  VideoOutputFormatGenerator second;
  // The first generator is still alive, so a list shared by both and appended to by each
  // constructor would show up here as 68 entries.
  EXPECT_EQ(second.GetFormats().size(), 34u);
}

}  // namespace
