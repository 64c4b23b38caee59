// A Zixi sender of a plug-in ("zixi-out"): a packet sink configured with a Zixi output
// record. Operations in slot order after TsOutput's: SetBitrate, Pause, Configure,
// SetTpPerPacket, GetStatus (the SRT output's order).
#pragma once

#include "vireo/TsOutput.h"
#include "vireo/ZixiRecords.h"

namespace Vireo {

class ZixiTsOutput : public TsOutput {
 public:
  virtual void SetBitrate(unsigned int bitrate) = 0;
  virtual void Pause(bool pause) = 0;
  virtual void Configure(const ZixiOutputConfig_t& config) = 0;
  virtual void SetTpPerPacket(unsigned int count) = 0;
  virtual ZixiOutputStatus_t GetStatus(bool reset) = 0;
};

}  // namespace Vireo
