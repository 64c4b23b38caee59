// A ZLTP receiver of a plug-in ("verrin-in"): a packet source configured with a ZLTP input
// record, with a packets-per-datagram subscription. Operations in slot order after
// TsInput's: Configure, GetStatus, SubscribeTpPerPacket, UnsubscribeTpPerPacket.
#pragma once

#include "CFunctor.h"
#include "vireo/TsInput.h"
#include "vireo/ZltpRecords.h"

namespace Vireo {

class ZltpTsInput : public TsInput {
 public:
  typedef XP::CFunctor<void(unsigned int)> CountFunctor_t;

  virtual void Configure(const ZltpInputConfig_t& config) = 0;
  virtual ZltpInputStatus_t GetStatus(bool reset) = 0;
  virtual void SubscribeTpPerPacket(const CountFunctor_t& functor) = 0;
  virtual void UnsubscribeTpPerPacket(const CountFunctor_t& functor) = 0;
};

}  // namespace Vireo
