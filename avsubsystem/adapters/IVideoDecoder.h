// What the decoded video is: raster, rate, aspect, codec, profile, level, chroma, counts.
#pragma once

#include <cstdint>
#include <string>

#include "AvTypes.h"

// Describes the decoded video through getters that report values without changing the decoder;
// SetCodec is the one setter.
class IVideoDecoder {
 public:
  virtual ~IVideoDecoder() {}
  virtual bool SetCodec(VideoType_e codec) = 0;
  virtual VideoType_e GetCodec() = 0;
  // Fills five references, so callers should look at the result before using them.
  virtual bool GetFormat(unsigned& width, unsigned& height, VideoScanType_e& scan, VideoFrameRate_e& rate,
                         VideoAspectRatio_e& aspect) const = 0;
  virtual VideoChromaFormat_e GetChromaFormat() const = 0;
  // The adapter's MapProfile and MapLevel take the codec along with the library's number, which
  // has no meaning without it.
  virtual VideoProfile_e GetProfile() const = 0;
  virtual VideoLevel_e GetLevel() const = 0;
  virtual std::string GetServiceName(uint16_t serviceNumber) const = 0;
  virtual ChromaBitDepth_e GetBitDepth() const = 0;
  virtual uint32_t GetBitrate() const = 0;
  virtual uint32_t GetFrameCount() const = 0;
  virtual uint32_t GetDecodeFailureReason() const = 0;
  virtual uint32_t GetVideoSyncStatus() const = 0;
  virtual int PrintDecdoerBufferStatus() const = 0;
  virtual bool IsUdpBuffOverflow() const = 0;
};
