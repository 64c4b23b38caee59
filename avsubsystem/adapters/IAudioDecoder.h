// What the decoded audio is: coding, rates, sample width, counts and time.
#pragma once

#include <cstdint>

#include "AvTypes.h"

// Read-only view of the decoded audio, plus two setters that answer bool.
class IAudioDecoder {
 public:
  virtual ~IAudioDecoder() {}
  virtual bool SetCodec(AudioType_e codec) = 0;
  virtual AudioTypeStatus_e GetCodec() const = 0;
  virtual AudioChannelCoding_e GetCodingMode() const = 0;
  virtual uint32_t GetBitRate() const = 0;
  // HisiAudioDecoder answers a code, not a width: 16, 20 and 24 bits give 1, 2 and 3.
  virtual uint32_t GetBitsPerSample() const = 0;
  virtual uint32_t GetSamplingRate() const = 0;
  virtual int8_t GetDialNorm() const = 0;
  virtual uint32_t GetFrameCount() const = 0;
  virtual bool SetAudioMode(int mode) = 0;
  virtual uint64_t GetPts() const = 0;
  virtual SyncStatus_e GetSyncStatus() const = 0;
};
