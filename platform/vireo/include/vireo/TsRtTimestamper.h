// The real-time timestamper: PutPacket stamps a packet with now (27 MHz ticks of
// XP::Time::GetTicks27M) and hands (packet, stamp) to its subscribers on the caller's
// thread. The server holds one that the active receiver feeds; outputs hold their own.
// Threads: PutPacket on the feeding thread; subscriptions from any thread
// (XP::CSubscriberList); the destructor releases the subscribers.
#pragma once

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "CUncopyable.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TsRtTimestamper : private XP::CUncopyable {
 public:
  typedef XP::CFunctor<void(const TsPacket&, unsigned long long)> StampedFunctor_t;

  TsRtTimestamper() {}
  ~TsRtTimestamper() { m_Subscribers.Clear(); }

  void PutPacket(const TsPacket& packet);

  void Subscribe(const StampedFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  void Unsubscribe(const StampedFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

 private:
  XP::CSubscriberList<void(const TsPacket&, unsigned long long)> m_Subscribers;
};

}  // namespace Vireo
