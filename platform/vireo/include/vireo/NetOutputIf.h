// A raw frame output bound to a network interface (the "pcap" plug-in implements it).
// Configuration state: 1 until first configured and while being configured (callers stop
// handing in frames), 0 configured, 2 being destroyed (callers drop every reference).
// SubscribeConfigState reports the current state to the new subscriber at once, so that a
// subscriber that comes after the configuration still learns it may send. The output
// raises the overflow subscribers once per frame it drops for lateness.
// Threads: subscriptions from any thread; state reports on the thread that changes the state
// (m_StateLock, recursive, orders them with subscriptions: a subscriber may subscribe or
// unsubscribe from inside a report); overflow reports on the sending thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "vireo/NetOutput.h"

namespace Vireo {

class NetOutputIf : public NetOutput {
 public:
  enum ConfigState_e : uint32_t { ConfigStateConfigured = 0, ConfigStateConfiguring = 1, ConfigStateClosed = 2 };
  typedef XP::CFunctor<void(ConfigState_e)> ConfigStateFunctor_t;
  typedef XP::CFunctor<void()> OverflowFunctor_t;

  NetOutputIf() : m_ConfigState(ConfigStateConfiguring) {}
  ~NetOutputIf() override {}

  virtual void ConfigureIf(const std::string& name) = 0;
  virtual void SubscribeConfigState(const ConfigStateFunctor_t& functor);
  virtual void UnsubscribeConfigState(const ConfigStateFunctor_t& functor);
  // Largest lateness (µs) at which a frame is still sent.
  virtual void SetTimeout(uint64_t timeout) = 0;

  void SubscribeOutputOverflow(const OverflowFunctor_t& functor) { m_OutputOverflow.Subscribe(functor); }
  void UnsubscribeOutputOverflow(const OverflowFunctor_t& functor) { m_OutputOverflow.Unsubscribe(functor); }

  ConfigState_e GetConfigState() const;

 protected:
  void RaiseConfigState(ConfigState_e state);
  void RaiseOutputOverflow() { m_OutputOverflow(); }

 private:
  mutable std::recursive_mutex m_StateLock;  // guards m_ConfigState; orders reports
  ConfigState_e m_ConfigState;
  XP::CSubscriberList<void(ConfigState_e)> m_ConfigStateSubscribers;
  XP::CSubscriberList<void()> m_OutputOverflow;
};

}  // namespace Vireo
