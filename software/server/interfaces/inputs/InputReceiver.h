// InputReceiver: what the input selection calls on a software receiver (the receiver
// contract), so that it can walk the receivers in one order and tests can stand in for
// them. The receivers keep their own names; MpegIpContract adapts the MPEG-over-IP one.
// Threads: those of the receiver behind it.
#pragma once

#include <cstdint>
#include <string>

#include "CFunctor.h"
#include "CIpAddress.h"
#include "KestrelTypes.h"
#include "vireo/TsPacket.h"

class MpegIpReceive;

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

  // SRT, Zixi and ZLTP: the count of packets per received datagram, and their statistics.
  virtual void SubscribeTpPer(const CountFunctor_t&) {}
  virtual void UnsubscribeTpPer(const CountFunctor_t&) {}
  virtual void UpdateTpPer(unsigned int) {}
  virtual void UpdateInputStatus() {}
  virtual void UpdateTpPerVar() {}  // Zixi only
};

// The MPEG-over-IP receiver under the contract.
class MpegIpContract : public InputReceiver {
 public:
  explicit MpegIpContract(MpegIpReceive& receiver) : m_Receiver(receiver) {}
  void Initialize() override;
  void SetReceiveState(Enable_e state) override;
  void UpdateInput(bool force) override;
  void Subscribe(const PacketFunctor_t& functor) override;
  void Unsubscribe(const PacketFunctor_t& functor) override;
  Enable_e GetReceiveState() override;
  std::string GetNic() const override;
  void SetLinkStatus(LinkStatus_e link) override;
  void SetLocalIpAddress(const XP::CIpAddress& address) override;
  uint64_t GetBitrate() override;

 private:
  MpegIpReceive& m_Receiver;
};
