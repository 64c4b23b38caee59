// The first-generation video format identifier: width and height in pixels, two scan
// flags, frame rate and aspect ratio. Its 11-bit height cannot hold the 2160-line formats;
// no program builds one any more, but stored values in this encoding still turn up.
// Plain value, one thread at a time.
#pragma once

#include <string>

#include "CBitFieldSetBase.h"
#include "vidformat/VideoFormatBase.h"

struct VidFormat_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(VidFormat_t);
  XP_BITFIELD(Width, Begin, 12);
  XP_BITFIELD(SegmentedFrame, Width, 1);
  XP_BITFIELD(Height, SegmentedFrame, 11);
  XP_BITFIELD(Progressive, Height, 1);
  XP_BITFIELD(FrameRate, Progressive, 4);
  XP_BITFIELD(AspectRatio, FrameRate, 3);
  XP_BITFIELD_END(AspectRatio);
};

class CVidFormat : public VideoFormatBase {
 public:
  explicit CVidFormat(unsigned int id);
  CVidFormat(unsigned int height, unsigned int width, ScanType_e scanType, AspectRatio_e aspectRatio,
             FrameRate_e frameRate);
  CVidFormat(const CVidFormat& other) = default;
  CVidFormat& operator=(const CVidFormat& other) = default;
  ~CVidFormat() override = default;

  unsigned GetHeight() const override;
  unsigned GetWidth() const override;
  ScanType_e GetScanType() const override;
  FrameRate_e GetFrameRate() const override;
  AspectRatio_e GetAspectRatio() const override;
  std::string GetFormatString() const override;

  VidFormat_t* GetBfsPtr() { return reinterpret_cast<VidFormat_t*>(GetBytes()); }
  const VidFormat_t* GetBfsPtr() const { return reinterpret_cast<const VidFormat_t*>(GetBytes()); }
};
