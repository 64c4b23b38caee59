// The display: output format and window aspect, plus the output settings this SoC ignores.
#pragma once

#include "AvTypes.h"
#include "decbridge/decbridge.h"

// Sets and reports the display's format; in HisiVideoOutput only SetFormat reaches the library,
// and the remaining setters just answer true.
class IVideoOutput {
 public:
  virtual ~IVideoOutput() {}
  // The composite standard is used by HisiVideoOutput for interlaced 720 and ignored for other
  // rasters.
  virtual bool SetFormat(unsigned width, unsigned height, VideoScanType_e scan, VideoFrameRate_e rate,
                         VideoAspectRatio_e aspect, _VOUT_FORMAT_E compositeStd) = 0;
  virtual bool SetRasterColor(RasterColor_e color) = 0;
  virtual bool SetRasterMode(RasterMode_e mode) = 0;
  virtual bool GetFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                         VideoAspectRatio_e& aspect) const = 0;
  virtual bool SetColourSpace(ColourSpace space) = 0;
  virtual bool SetAspectRatio(VideoAspectRatio_e aspect) = 0;
  virtual bool SetDisplayMode(SdDisplayMode_e mode) = 0;
  virtual bool SetDisplayMode(HdDisplayMode_e mode) = 0;
  virtual bool SetCvbsState(bool on) = 0;
  virtual bool SetLatency(int latency) = 0;
};
