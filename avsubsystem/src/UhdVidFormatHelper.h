// Output-format selection: the SoC scaler produces a fixed set of rasters, so a decoded (or
// manually chosen) raster is turned into one of them through the format matrix; the output
// mode numbers, the SD companion of an HD raster and the conversions between the output's
// enumerations and the video format id live here too. Free functions over constant tables:
// any thread, no lock.
#pragma once

#include <string>

#include "AvTypes.h"
#include "vidformat/UhdVidFormat.h"

// A value with a validity flag.
template <typename T>
struct ValueState_t {
  bool valid;
  T value;
};

// One row of the scaler's format matrix: the input raster it takes (up to its rate) and the
// output raster it gives.
struct ScalerMatrixRow_t {
  unsigned inHeight;
  unsigned inWidth;
  VideoScanType_e inScan;
  VideoFrameRate_e inRate;
  unsigned outHeight;
  unsigned outWidth;
  VideoScanType_e outScan;
  VideoFrameRate_e outRate;
};

// The matrix: 201 rows, then a row whose input height is 0.
const ScalerMatrixRow_t* GetScalerMatrix();
constexpr unsigned kScalerMatrixRows = 201;

// The output mode that callers treat as not valid; modes below 16 are UHD rasters.
constexpr unsigned kInvalidVideoMode = 40;
constexpr unsigned kFirstHdVideoMode = 16;

VideoFormatBase::ScanType_e GetUhdScanType(VideoScanType_e scan);
VideoFormatBase::FrameRate_e GetUhdFrameRate(VideoFrameRate_e rate);
VideoFormatBase::AspectRatio_e GetUhdAspectRatio(VideoAspectRatio_e aspect);

// Rewrites the five values into an output raster the scaler can produce (video index 0 only;
// any other index changes nothing).
void GetValidScalerSettings(unsigned& height, unsigned& width, VideoScanType_e& scan, VideoFrameRate_e& rate,
                            VideoAspectRatio_e& aspect, unsigned videoIndex);
unsigned getVideoMode(unsigned height, unsigned width, VideoScanType_e scan, VideoFrameRate_e rate,
                      VideoAspectRatio_e aspect, unsigned videoIndex);
// Replaces an HD raster by its SD companion (the 25/50 Hz family by 576i, the rest by 480i).
bool GetSDFormatSimultaneousHD(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                               VideoAspectRatio_e& aspect);
// "1920x1080-25I", "720x576-25I-PAL-BDGI", "720x480-29I-NTSC"; "" for a rate outside 1 to 8.
std::string TransVideoFormatString(int width, int height, VideoScanType_e scan, VideoFrameRate_e rate);
