// Base of raw frame sources (packet capture): DeliverFrame hands a frame to every subscriber,
// oldest first, on the calling thread (the input's own thread).
// Threads: subscriptions from any thread while frames flow; once Unsubscribe returns the
// functor is not called again (XP::CSubscriberList).
#pragma once

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "vireo/EthFrame.h"

namespace Vireo {

class NetInput {
 public:
  typedef XP::CFunctor<void(const EthFrame&)> FrameFunctor_t;

  NetInput() {}
  virtual ~NetInput() {}
  NetInput(const NetInput&) = delete;
  NetInput& operator=(const NetInput&) = delete;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Subscribe(const FrameFunctor_t& functor) { m_Frames.Subscribe(functor); }
  virtual void Unsubscribe(const FrameFunctor_t& functor) { m_Frames.Unsubscribe(functor); }

 protected:
  void DeliverFrame(const EthFrame& frame) { m_Frames(frame); }

 private:
  XP::CSubscriberList<void(const EthFrame&)> m_Frames;
};

}  // namespace Vireo
