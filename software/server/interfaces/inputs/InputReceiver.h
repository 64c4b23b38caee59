// InputReceiver: what the input selection calls on a software receiver (the receiver
// contract), so that it can walk the receivers in one order and tests can stand in for
// them. A receiver implements it itself, forwarding to the names of its own where they
// differ, and says what the selection runs for it (statistics, packets per datagram).
// Threads: those of the receiver behind it.
#pragma once

#include <cstdint>
#include <string>

#include "CFunctor.h"
#include "CIpAddress.h"
#include "KestrelTypes.h"
#include "vireo/TsPacket.h"

class InputReceiver {
 public:
  typedef XP::CFunctor<void(const Vireo::TsPacket&)> PacketFunctor_t;
  typedef XP::CFunctor<void(unsigned int)> CountFunctor_t;

  virtual ~InputReceiver() = default;

  virtual void Initialize() = 0;
  virtual void SetReceiveState(Enable_e state) = 0;
  virtual void UpdateInput(bool force) = 0;
  virtual void Subscribe(const PacketFunctor_t& functor) = 0;
  virtual void Unsubscribe(const PacketFunctor_t& functor) = 0;
  // The source's own on/off setting as the receiver reads it (0 when unset).
  virtual Enable_e GetReceiveState() = 0;
  virtual std::string GetNic() const = 0;
  virtual void SetLinkStatus(LinkStatus_e link) = 0;
  virtual void SetLocalIpAddress(const XP::CIpAddress& address) = 0;
  // The received bitrate in bit/s, for the status pass.
  virtual uint64_t GetBitrate() = 0;

  // While enabled, the selection polls UpdateInputStatus every second (SRT, Zixi, ZLTP).
  virtual bool HasStatistics() const { return false; }
  // While enabled, the selection subscribes to the count of packets per received datagram
  // and hands each count back through UpdateTpPer (SRT, Zixi, ZLTP).
  virtual bool CountsTpPer() const { return false; }
  // While enabled, the selection runs UpdateTpPerVar every 2000 ms (Zixi).
  virtual bool PublishesTpPerVar() const { return false; }
  virtual void SubscribeTpPer(const CountFunctor_t&) {}
  virtual void UnsubscribeTpPer(const CountFunctor_t&) {}
  virtual void UpdateTpPer(unsigned int) {}
  virtual void UpdateInputStatus() {}
  virtual void UpdateTpPerVar() {}
};
