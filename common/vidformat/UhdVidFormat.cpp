// The video format identifier in use (see UhdVidFormat.h).
#include "vidformat/UhdVidFormat.h"

#include "Str.h"
#include "vidformat/VideoFormatText.h"

// Packs a resolution code, scan type, frame rate and aspect ratio into a 32-bit id and unpacks
// them again. The two constructors that take format values start from a zero id and meet in Build,
// while the third adopts an existing id as it is. The getters read through the same record
// overlay, which is why its size must stay four bytes.
static_assert(UhdVidFormat_t::GetByteLength() == 4, "the identifier has 32 bits");

UhdVidFormat::UhdVidFormat(unsigned int id) : VideoFormatBase(id) {}

UhdVidFormat::UhdVidFormat(Resolution_e resolution, ScanType_e scanType, AspectRatio_e aspectRatio,
                           FrameRate_e frameRate)
    : VideoFormatBase(0) {
  Build(resolution, scanType, aspectRatio, frameRate);
}

UhdVidFormat::UhdVidFormat(unsigned int height, unsigned int width, ScanType_e scanType,
                           AspectRatio_e aspectRatio, FrameRate_e frameRate)
    : VideoFormatBase(0) {
  // The id has no room for pixel sizes, so height and width are first turned into a resolution
  // code.
  Build(SizeToResolution(height, width), scanType, aspectRatio, frameRate);
}

// Fields are written in record order; each write cuts the value to its field's width.
void UhdVidFormat::Build(unsigned resolution, unsigned scanType, unsigned aspectRatio,
                         unsigned frameRate) {
  UhdVidFormat_t* record = GetBfsPtr();
  record->Resolution = resolution;
  record->ScanType = scanType;
  record->FrameRate = frameRate;
  record->AspectRatio = aspectRatio;
}

// Derived from the resolution code, so the result is the height of that code and not a number
// stored by the caller.
unsigned UhdVidFormat::GetHeight() const { return ResolutionHeight(GetBfsPtr()->Resolution); }

unsigned UhdVidFormat::GetWidth() const { return ResolutionWidth(GetBfsPtr()->Resolution); }

VideoFormatBase::ScanType_e UhdVidFormat::GetScanType() const {
  // A plain cast with no range check: an id taken from outside can yield a value without a name.
  return static_cast<ScanType_e>(GetBfsPtr()->ScanType.Get());
}

VideoFormatBase::FrameRate_e UhdVidFormat::GetFrameRate() const {
  return static_cast<FrameRate_e>(GetBfsPtr()->FrameRate.Get());
}

VideoFormatBase::AspectRatio_e UhdVidFormat::GetAspectRatio() const {
  return static_cast<AspectRatio_e>(GetBfsPtr()->AspectRatio.Get());
}

std::string UhdVidFormat::GetFormatString() const {
  const UhdVidFormat_t* record = GetBfsPtr();
  // The strings behind the c_str() pointers are temporaries that live until this whole statement
  // ends, long enough for Format to read them.
  return XP::Str::Format(
      "%s%s %s %sfps", GetResolutionString(static_cast<Resolution_e>(record->Resolution.Get())).c_str(),
      GetScanTypeString(GetScanType()).c_str(), GetAspectRatioString(GetAspectRatio()).c_str(),
      GetFrameRateString(GetFrameRate()).c_str());
}
