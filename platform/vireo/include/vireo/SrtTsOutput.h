// An SRT sender of a plug-in: a packet sink (TsOutput) configured with an SRT output record.
// Operations in slot order after TsOutput's: SetBitrate, Pause, Configure, SetTpPerPacket,
// GetStatus. Threads: the implementation's.
#pragma once

#include "vireo/SrtRecords.h"
#include "vireo/TsOutput.h"

namespace Vireo {

class SrtTsOutput : public TsOutput {
 public:
  virtual void SetBitrate(unsigned int bitrate) = 0;
  virtual void Pause(bool pause) = 0;
  virtual void Configure(const SrtOutputConfig_t& config) = 0;
  virtual void SetTpPerPacket(unsigned int count) = 0;
  virtual SrtOutputStatus_t GetStatus(bool reset) = 0;
};

}  // namespace Vireo
