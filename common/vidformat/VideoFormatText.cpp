// Display texts of video format components (see VideoFormatText.h).
#include "vidformat/VideoFormatText.h"

namespace {

// Turns video format components into display text and sizes through tables indexed by the
// enumerators' numeric values, so each table must keep the order of its enum in VideoFormatBase.h.
// A value past the end of a table yields this placeholder instead of an out-of-bounds read.
// Functions given a pixel size switch on the width and use the height only to tell the two 720
// formats apart.
const char* const kNotAvailable = "(n/a)";

struct ResolutionInfo {
  const char* text;
  unsigned width;
  unsigned height;
};

const ResolutionInfo kResolutions[] = {
    {"720x480", 720, 480},     {"720x576", 720, 576},     {"1280x720", 1280, 720},
    {"1920x1080", 1920, 1080}, {"3840x2160", 3840, 2160}, {"4096x2160", 4096, 2160},
};
const unsigned kResolutionCount = sizeof(kResolutions) / sizeof(kResolutions[0]);

const char* const kScanTypes[] = {"i", "p", "psF"};
// Index 0 of the rate and aspect tables has no text of its own.
const char* const kFrameRates[] = {kNotAvailable, "23.98", "24.00", "25.00", "29.97",
                                   "30.00",       "50.00", "59.94", "60.00"};
const char* const kAspectRatios[] = {kNotAvailable, "1x1", "4x3", "16x9", "2.21x1", "1.9x1"};

// N is deduced from the array itself, so adding an entry moves the bound with it. Scan type 3,
// which a two-bit field can hold, fails 3 < 3 and gives the placeholder.
template <size_t N>
std::string Lookup(const char* const (&table)[N], unsigned value) {
  return value < N ? table[value] : kNotAvailable;
}

}  // namespace

std::string GetResolutionString(VideoFormatBase::Resolution_e resolution) {
  const unsigned r = static_cast<unsigned>(resolution);
  return r < kResolutionCount ? kResolutions[r].text : kNotAvailable;
}

std::string GetResolutionString(unsigned int height, unsigned int width) {
  switch (width) {
    case 720:
      if (height == 480) return "720x480";
      if (height == 576) return "720x576";
      return kNotAvailable;
    case 1280: return "1280x720";
    case 1920: return "1920x1080";
    case 3840: return "3840x2160";
    case 4096: return "4096x2160";
    default: return kNotAvailable;
  }
}

std::string GetScanTypeString(VideoFormatBase::ScanType_e scanType) {
  return Lookup(kScanTypes, static_cast<unsigned>(scanType));
}

std::string GetScanTypeString(bool segmentedFrame, bool progressive) {
  // The segmented flag wins, whatever the progressive flag says.
  if (segmentedFrame) return "psF";
  return progressive ? "p" : "i";
}

std::string GetFrameRateString(VideoFormatBase::FrameRate_e frameRate) {
  return Lookup(kFrameRates, static_cast<unsigned>(frameRate));
}

std::string GetAspectRatioString(VideoFormatBase::AspectRatio_e aspectRatio) {
  return Lookup(kAspectRatios, static_cast<unsigned>(aspectRatio));
}

VideoFormatBase::Resolution_e SizeToResolution(unsigned int height, unsigned int width) {
  switch (width) {
    // Every 720 height except 576 lands on 720x480, so 1080 does too, although
    // GetResolutionString(1080, 720) answers "(n/a)".
    case 720: return height == 576 ? VideoFormatBase::RES_720X576 : VideoFormatBase::RES_720X480;
    case 1280: return VideoFormatBase::RES_1280X720;
    case 1920: return VideoFormatBase::RES_1920X1080;
    case 3840: return VideoFormatBase::RES_3840X2160;
    case 4096: return VideoFormatBase::RES_4096X2160;
    // Callers cannot tell this result from a real 720x480.
    default: return VideoFormatBase::RES_720X480;
  }
}

unsigned ResolutionWidth(unsigned resolution) {
  return resolution < kResolutionCount ? kResolutions[resolution].width : 0;
}

unsigned ResolutionHeight(unsigned resolution) {
  return resolution < kResolutionCount ? kResolutions[resolution].height : 0;
}
