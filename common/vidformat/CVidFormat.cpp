// The first-generation video format identifier (see CVidFormat.h).
#include "vidformat/CVidFormat.h"

#include "Str.h"
#include "vidformat/VideoFormatText.h"

// Packs a picture size, scan flags, frame rate and aspect ratio into one 32-bit number and reads
// them back. VidFormat_t is laid over the base class's bytes, so the setters and getters work
// directly on the stored id. The field widths 12 + 1 + 11 + 1 + 4 + 3 must add up to 32, or the
// overlay would no longer match the id.
static_assert(VidFormat_t::GetByteLength() == 4, "the identifier has 32 bits");

CVidFormat::CVidFormat(unsigned int id) : VideoFormatBase(id) {}

CVidFormat::CVidFormat(unsigned int height, unsigned int width, ScanType_e scanType,
                       AspectRatio_e aspectRatio, FrameRate_e frameRate)
    : VideoFormatBase(0) {
  // Record order; values that do not fit are cut to their field's width.
  VidFormat_t* record = GetBfsPtr();
  record->Width = width;
  // Eleven bits hold at most 2047, so a height of 2160 is stored as 2160 - 2048 = 112.
  record->Height = height;
  record->FrameRate = frameRate;
  record->AspectRatio = aspectRatio;
  // Any scan type outside the table leaves both flags clear (interlaced).
  if (scanType == SCAN_PROGRESSIVE) record->Progressive = 1;
  if (scanType == SCAN_PSF) record->SegmentedFrame = 1;
}

unsigned CVidFormat::GetHeight() const { return GetBfsPtr()->Height; }

unsigned CVidFormat::GetWidth() const { return GetBfsPtr()->Width; }

VideoFormatBase::ScanType_e CVidFormat::GetScanType() const {
  const VidFormat_t* record = GetBfsPtr();
  // The segmented flag is tested first, so an id with both flags set reads as SCAN_PSF.
  if (record->SegmentedFrame.Get() != 0) return SCAN_PSF;
  return record->Progressive.Get() != 0 ? SCAN_PROGRESSIVE : SCAN_INTERLACED;
}

VideoFormatBase::FrameRate_e CVidFormat::GetFrameRate() const {
  // The 4-bit number is passed on unchecked, so it may be one that no rate has.
  return static_cast<FrameRate_e>(GetBfsPtr()->FrameRate.Get());
}

VideoFormatBase::AspectRatio_e CVidFormat::GetAspectRatio() const {
  return static_cast<AspectRatio_e>(GetBfsPtr()->AspectRatio.Get());
}

std::string CVidFormat::GetFormatString() const {
  const VidFormat_t* record = GetBfsPtr();
  return XP::Str::Format("%s%s %s %sfps", GetResolutionString(GetHeight(), GetWidth()).c_str(),
                         GetScanTypeString(record->SegmentedFrame.Get() != 0, record->Progressive.Get() != 0).c_str(),
                         GetAspectRatioString(GetAspectRatio()).c_str(),
                         GetFrameRateString(GetFrameRate()).c_str());
}
