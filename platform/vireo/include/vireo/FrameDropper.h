// Drops transmitted frames as configured, for impairment tests of a stream: when enabled it
// drops the first dropCount frames of every dropPeriod ms; DropOneFrame(true) drops the next
// frame whatever the configuration. Other frames go on to the subscribers unchanged.
// Time: µs of the injected clock (XP::Time::GetTicks1M by default).
// Threads: DropFrame on the sending thread; Configure and DropOneFrame from any thread
// (m_Lock guards the configuration and the period); subscribers as XP::CSubscriberList.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "vireo/EthFrame.h"

namespace Vireo {

class FrameDropper {
 public:
  struct Config_t {
    bool enabled = false;
    uint32_t dropCount = 1;
    uint32_t dropPeriod = 1000;  // ms
  };
  typedef XP::CFunctor<void(const EthFrame&)> FrameFunctor_t;
  typedef std::function<uint64_t()> Clock_t;

  explicit FrameDropper(Clock_t clock = Clock_t());

  void Configure(const Config_t& config);
  void DropOneFrame(bool drop) { m_DropOne.store(drop); }
  void DropFrame(const EthFrame& frame);

  void Subscribe(const FrameFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  void Unsubscribe(const FrameFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

  uint64_t GetDroppedCount() const { return m_Dropped.load(); }

 private:
  Clock_t m_Clock;
  std::mutex m_Lock;  // guards m_Config, m_PeriodStart, m_DroppedInPeriod
  Config_t m_Config;
  uint64_t m_PeriodStart = 0;
  uint32_t m_DroppedInPeriod = 0;
  std::atomic<bool> m_DropOne{false};
  std::atomic<uint64_t> m_Dropped{0};
  XP::CSubscriberList<void(const EthFrame&)> m_Subscribers;
};

}  // namespace Vireo
