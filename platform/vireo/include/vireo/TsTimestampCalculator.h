// Stamps packets from a set bit rate instead of the clock: the first packet after a start,
// a rate change or a pause of more than a second is stamped now, and each next one
// 188 x 8 / rate seconds after the one before (27 MHz ticks, exact over any run).
// With rate 0 packets are dropped and counted.
// Threads: AddPacket on the feeding thread; SetBitrate from any thread (atomic);
// subscriptions as XP::CSubscriberList. The destructor releases the subscribers.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "CUncopyable.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TsTimestampCalculator : private XP::CUncopyable {
 public:
  typedef XP::CFunctor<void(const TsPacket&, unsigned long long)> StampedFunctor_t;
  typedef std::function<uint64_t()> Clock_t;  // 27 MHz ticks

  explicit TsTimestampCalculator(Clock_t clock = Clock_t());
  ~TsTimestampCalculator() { m_Subscribers.Clear(); }

  void SetBitrate(uint32_t bitrate);
  uint32_t GetBitrate() const { return m_Bitrate.load(); }
  void AddPacket(const TsPacket& packet);

  void Subscribe(const StampedFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  void Unsubscribe(const StampedFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

  uint64_t GetDroppedCount() const { return m_Dropped.load(); }

 private:
  Clock_t m_Clock;
  std::atomic<uint32_t> m_Bitrate{0};
  std::atomic<bool> m_Restart{true};
  // Feeding thread only: the run's start, its rate and packets stamped in it.
  uint64_t m_Anchor = 0;
  uint32_t m_RunRate = 0;
  uint64_t m_Count = 0;
  std::atomic<uint64_t> m_Dropped{0};
  XP::CSubscriberList<void(const TsPacket&, unsigned long long)> m_Subscribers;
};

}  // namespace Vireo
