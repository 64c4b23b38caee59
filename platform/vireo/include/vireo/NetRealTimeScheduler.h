// Re-stamps frames onto real time: the first frame after a start ties its stamp to now, and
// every later frame keeps its distance from it; a frame whose new stamp would lie more than
// kResyncUs from now (a jump of the source's time base) ties the relation again. Frames are
// dropped while TransmitFrames(false) (the initial state) or EnableSchedule(false).
// Stamps: µs; clock injected (XP::Time::GetTicks1M by default).
// Threads: ScheduleFrame on the sending thread only; switches from any thread (atomics);
// subscribers as XP::CSubscriberList.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "vireo/EthFrame.h"
#include "vireo/RealTimeScheduler.h"

namespace Vireo {

class NetRealTimeScheduler : public RealTimeScheduler {
 public:
  typedef XP::CFunctor<void(const EthFrame&)> FrameFunctor_t;
  typedef std::function<uint64_t()> Clock_t;
  static constexpr uint64_t kResyncUs = 1000000;

  explicit NetRealTimeScheduler(Clock_t clock = Clock_t());

  void TransmitFrames(bool transmit);
  void ScheduleFrame(const EthFrame& frame);

  void Subscribe(const FrameFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  void Unsubscribe(const FrameFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

  uint64_t GetDroppedCount() const { return m_Dropped.load(); }

 private:
  Clock_t m_Clock;
  std::atomic<bool> m_Transmit{false};
  std::atomic<bool> m_Resync{true};
  int64_t m_Offset = 0;  // real time minus frame time; sending thread only
  std::atomic<uint64_t> m_Dropped{0};
  XP::CSubscriberList<void(const EthFrame&)> m_Subscribers;
};

}  // namespace Vireo
