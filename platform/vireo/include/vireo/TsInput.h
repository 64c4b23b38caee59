// Base of every packet source (socket input, plug-in receivers). SendPacket hands a packet
// to every subscriber, oldest first, on the calling thread (the input's own thread), and
// counts it into the input's own measurement behind GetCalculatedBitrate: bit/s over a
// 2000 ms window, which reads 0 once 2000 ms have passed without packets.
// Threads: subscriptions from any thread while packets flow; once Unsubscribe returns the
// functor is not called again (XP::CSubscriberList). GetCalculatedBitrate from any thread.
#pragma once

#include <cstdint>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "vireo/BitrateCalculator.h"
#include "vireo/TsPacket.h"

namespace Vireo {

class TsInput {
 public:
  typedef XP::CFunctor<void(const TsPacket&)> PacketFunctor_t;
  static constexpr uint32_t kBitrateWindowMs = 2000;

  TsInput() : m_Bitrate(kBitrateWindowMs) {}
  virtual ~TsInput() {}
  TsInput(const TsInput&) = delete;
  TsInput& operator=(const TsInput&) = delete;

  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Subscribe(const PacketFunctor_t& functor) { m_Subscribers.Subscribe(functor); }
  virtual void Unsubscribe(const PacketFunctor_t& functor) { m_Subscribers.Unsubscribe(functor); }

  // One packet to every subscriber, counted now.
  void SendPacket(const TsPacket& packet);
  uint64_t GetCalculatedBitrate() const { return m_Bitrate.CalculateBitrate(); }

 protected:
  // As SendPacket, counted at stamp (27 MHz ticks of XP::Time::GetTicks27M), for inputs that
  // read the clock once per batch.
  void DeliverPacket(const TsPacket& packet, uint64_t stamp) {
    m_Bitrate.AddBytes(TsPacket::SIZE, stamp);
    m_Subscribers(packet);
  }
  void ResetBitrate() { m_Bitrate.Reset(); }

 private:
  XP::CSubscriberList<void(const TsPacket&)> m_Subscribers;
  BitrateCalculator m_Bitrate;
};

}  // namespace Vireo
