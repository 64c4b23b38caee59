// The HLS reader of a plug-in ("ffmpeg"): a packet source configured with an HLS input
// record, also while it runs. Its packet subscribers may block (the HLS input's queue holds
// the reader back). SetControlOutputRateByVireo: whether the reader paces its own output.
// Operations in slot order after TsInput's: Configure, SetControlOutputRateByVireo,
// GetStatus, GetProfileList. Threads: the implementation's.
#pragma once

#include <vector>

#include "vireo/HlsRecords.h"
#include "vireo/TsInput.h"

namespace Vireo {

class HlsTsInput : public TsInput {
 public:
  virtual void Configure(const HlsInputConfig_t& config) = 0;
  virtual void SetControlOutputRateByVireo(bool control) = 0;
  virtual HlsInputStatus_t GetStatus(bool reset) = 0;
  virtual std::vector<HlsInputProfile_t> GetProfileList() = 0;
};

}  // namespace Vireo
