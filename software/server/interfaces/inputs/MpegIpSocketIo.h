// MpegIpSocketIo: what the MPEG-over-IP receiver uses of its socket input, as a seam, so the
// receiver's logic can be driven by a test double. MpegIpSocket is the real one, over the
// media layer's Vireo::TsInputIpSocket.
// Threads: those of Vireo::TsInputIpSocket (control calls from any thread; packets and IP
// status on its receive thread).
#pragma once

#include <cstdint>
#include <string>

#include "vireo/IpPayloadReceive.h"
#include "vireo/TsInputIpSocket.h"

class MpegIpSocketIo {
 public:
  virtual ~MpegIpSocketIo() = default;

  virtual bool ConfigureIp(const Vireo::IpPayloadReceive::IpConfig_t& config) = 0;
  virtual void SetFecEnabled(bool enabled) = 0;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void SendIgmpJoin() = 0;
  virtual void SendIgmpLeave() = 0;
  virtual Vireo::TsInputIpSocket::RtpStatus_t GetRtpStatus(bool reset) = 0;
  virtual uint64_t GetCalculatedBitrate() const = 0;
  // Why the last ConfigureIp was refused; empty after one that succeeded.
  virtual std::string GetConfigureError() const { return std::string(); }
  // Datagrams dropped for their shape, and tails that were no whole packet.
  virtual Vireo::TsInputIpSocket::Counters_t GetCounters() const = 0;

  virtual void Subscribe(const Vireo::TsInput::PacketFunctor_t& functor) = 0;
  virtual void Unsubscribe(const Vireo::TsInput::PacketFunctor_t& functor) = 0;
  virtual void SubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t& functor) = 0;
  virtual void UnsubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t& functor) = 0;
};

class MpegIpSocket : public MpegIpSocketIo {
 public:
  bool ConfigureIp(const Vireo::IpPayloadReceive::IpConfig_t& config) override { return m_Input.ConfigureIp(config); }
  void SetFecEnabled(bool enabled) override { m_Input.SetFecEnabled(enabled); }
  void Start() override { m_Input.Start(); }
  void Stop() override { m_Input.Stop(); }
  void SendIgmpJoin() override { m_Input.SendIgmpJoin(); }
  void SendIgmpLeave() override { m_Input.SendIgmpLeave(); }
  Vireo::TsInputIpSocket::RtpStatus_t GetRtpStatus(bool reset) override { return m_Input.GetRtpStatus(reset); }
  uint64_t GetCalculatedBitrate() const override { return m_Input.GetCalculatedBitrate(); }
  std::string GetConfigureError() const override { return m_Input.GetConfigureError(); }
  Vireo::TsInputIpSocket::Counters_t GetCounters() const override { return m_Input.GetCounters(); }
  void Subscribe(const Vireo::TsInput::PacketFunctor_t& functor) override { m_Input.Subscribe(functor); }
  void Unsubscribe(const Vireo::TsInput::PacketFunctor_t& functor) override { m_Input.Unsubscribe(functor); }
  void SubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t& functor) override {
    m_Input.SubscribeIpStatus(functor);
  }
  void UnsubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t& functor) override {
    m_Input.UnsubscribeIpStatus(functor);
  }

  Vireo::TsInputIpSocket& Input() { return m_Input; }

 private:
  Vireo::TsInputIpSocket m_Input;
};
