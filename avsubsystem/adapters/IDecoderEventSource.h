// Subscription to an adapter's decoder events (the adapters of this SoC deliver none).
#pragma once

#include "AvTypes.h"
#include "CFunctor.h"

class IDecoderEventSource {
 public:
  virtual ~IDecoderEventSource() {}
  virtual bool Subscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) = 0;
  virtual bool Unsubscribe(const XP::CFunctor<void(DecoderEvents_e)>& handler) = 0;
};
