// An SRT receiver of a plug-in: a packet source (TsInput) configured with an SRT input
// record; it reports the number of packets in each SRT message to its packets-per-message
// subscribers. Operations in slot order after TsInput's: Configure, GetStatus,
// SubscribeTpPerSrtPacket, UnsubscribeTpPerSrtPacket. Threads: the implementation's.
#pragma once

#include "CFunctor.h"
#include "vireo/SrtRecords.h"
#include "vireo/TsInput.h"

namespace Vireo {

class SrtTsInput : public TsInput {
 public:
  typedef XP::CFunctor<void(unsigned int)> CountFunctor_t;

  virtual void Configure(const SrtInputConfig_t& config) = 0;
  virtual SrtInputStatus_t GetStatus(bool reset) = 0;
  virtual void SubscribeTpPerSrtPacket(const CountFunctor_t& functor) = 0;
  virtual void UnsubscribeTpPerSrtPacket(const CountFunctor_t& functor) = 0;
};

}  // namespace Vireo
