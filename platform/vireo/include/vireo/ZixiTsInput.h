// A Zixi receiver of a plug-in ("zixi-in"): a packet source configured with a Zixi input
// record, with a packets-per-datagram subscription. Operations in slot order after
// TsInput's: Configure, GetStatus, SubscribeTpPerPacket, UnsubscribeTpPerPacket.
#pragma once

#include "CFunctor.h"
#include "vireo/TsInput.h"
#include "vireo/ZixiRecords.h"

namespace Vireo {

class ZixiTsInput : public TsInput {
 public:
  typedef XP::CFunctor<void(unsigned int)> CountFunctor_t;

  virtual void Configure(const ZixiInputConfig_t& config) = 0;
  virtual ZixiInputStatus_t GetStatus(bool reset) = 0;
  virtual void SubscribeTpPerPacket(const CountFunctor_t& functor) = 0;
  virtual void UnsubscribeTpPerPacket(const CountFunctor_t& functor) = 0;
};

}  // namespace Vireo
