// The output formats the SoC's outputs can produce (34 rasters) and their format ids: tells
// whether a raster is one of them. The list is built once, on the first construction, and
// copied into each generator; const operations only, any thread.
#pragma once

#include <vector>

#include "AvTypes.h"
#include "CUncopyable.h"
#include "vidformat/UhdVidFormat.h"
#include "UhdVidFormatHelper.h"

struct UhdVideoFormatMatrix_t {
  unsigned height;
  unsigned width;
  VideoScanType_e scan;
  VideoAspectRatio_e aspect;
  VideoFrameRate_e rate;
  UhdVidFormat format;
};

class VideoOutputFormatGenerator : private XP::CUncopyable {
 public:
  VideoOutputFormatGenerator();
  virtual ~VideoOutputFormatGenerator();

  // The format id built from the five values; valid when one row of the list equals all five.
  ValueState_t<UhdVidFormat> GetFormat(unsigned height, unsigned width, VideoScanType_e scan, VideoFrameRate_e rate,
                                       VideoAspectRatio_e aspect) const;
  const std::vector<UhdVideoFormatMatrix_t>& GetFormats() const { return m_Formats; }

  static UhdVidFormat MakeFormat(unsigned height, unsigned width, VideoScanType_e scan, VideoFrameRate_e rate,
                                 VideoAspectRatio_e aspect);

 private:
  std::vector<UhdVideoFormatMatrix_t> m_Formats;
};
