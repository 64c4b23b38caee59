// The video format identifier in use: an enumerated resolution (covering the 2160-line
// formats), scan type, frame rate and aspect ratio:
//   id = (resolution << 10) | (scan << 8) | (frame rate << 4) | aspect ratio
// The constructors take the aspect ratio before the frame rate although the frame rate
// lies above it. Plain value, one thread at a time.
#pragma once

#include <string>

#include "CBitFieldSetBase.h"
#include "vidformat/VideoFormatBase.h"

struct UhdVidFormat_t : XP::INTERNAL::CBitFieldSetBase {
  XP_BITFIELD_RECORD(UhdVidFormat_t);
  XP_BITFIELD(Resolution, Begin, 22);
  XP_BITFIELD(ScanType, Resolution, 2);
  XP_BITFIELD(FrameRate, ScanType, 4);
  XP_BITFIELD(AspectRatio, FrameRate, 4);
  XP_BITFIELD_END(AspectRatio);
};

class UhdVidFormat : public VideoFormatBase {
 public:
  // Wraps an identifier received from elsewhere; no check.
  explicit UhdVidFormat(unsigned int id);
  UhdVidFormat(Resolution_e resolution, ScanType_e scanType, AspectRatio_e aspectRatio,
               FrameRate_e frameRate);
  UhdVidFormat(unsigned int height, unsigned int width, ScanType_e scanType,
               AspectRatio_e aspectRatio, FrameRate_e frameRate);
  UhdVidFormat(const UhdVidFormat& other) = default;
  UhdVidFormat& operator=(const UhdVidFormat& other) = default;
  ~UhdVidFormat() override = default;

  unsigned GetHeight() const override;
  unsigned GetWidth() const override;
  ScanType_e GetScanType() const override;
  FrameRate_e GetFrameRate() const override;
  AspectRatio_e GetAspectRatio() const override;
  std::string GetFormatString() const override;

  UhdVidFormat_t* GetBfsPtr() { return reinterpret_cast<UhdVidFormat_t*>(GetBytes()); }
  const UhdVidFormat_t* GetBfsPtr() const { return reinterpret_cast<const UhdVidFormat_t*>(GetBytes()); }

 private:
  void Build(unsigned resolution, unsigned scanType, unsigned aspectRatio, unsigned frameRate);
};
