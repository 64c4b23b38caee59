// Display texts of the video format components, and the pixel size to resolution mapping.
// Values outside the tables show as "(n/a)". Stateless.
#pragma once

#include <string>

#include "vidformat/VideoFormatBase.h"

std::string GetResolutionString(VideoFormatBase::Resolution_e resolution);
// By width: 720 needs a height of 480 or 576; the other widths ignore the height.
std::string GetResolutionString(unsigned int height, unsigned int width);
std::string GetScanTypeString(VideoFormatBase::ScanType_e scanType);
std::string GetScanTypeString(bool segmentedFrame, bool progressive);
std::string GetFrameRateString(VideoFormatBase::FrameRate_e frameRate);
std::string GetAspectRatioString(VideoFormatBase::AspectRatio_e aspectRatio);

// An unknown size gives resolution 0 (720x480), never an error.
VideoFormatBase::Resolution_e SizeToResolution(unsigned int height, unsigned int width);

// Width and height of a resolution; 0 and 0 for a value outside the table.
unsigned ResolutionWidth(unsigned resolution);
unsigned ResolutionHeight(unsigned resolution);
