// The MPEG-over-IP receiver's socket input, idle, for tests and benchmarks of the receiver's
// control side; bitrate is what the input reports.
#pragma once

#include <cstdint>

#include "MpegIpSocketIo.h"

class IdleSocket : public MpegIpSocketIo {
 public:
  bool ConfigureIp(const Vireo::IpPayloadReceive::IpConfig_t&) override { return true; }
  void SetFecEnabled(bool) override {}
  void Start() override {}
  void Stop() override {}
  void SendIgmpJoin() override {}
  void SendIgmpLeave() override {}
  Vireo::TsInputIpSocket::RtpStatus_t GetRtpStatus(bool) override { return {}; }
  uint64_t GetCalculatedBitrate() const override { return bitrate; }
  Vireo::TsInputIpSocket::Counters_t GetCounters() const override { return {}; }
  void Subscribe(const Vireo::TsInput::PacketFunctor_t&) override {}
  void Unsubscribe(const Vireo::TsInput::PacketFunctor_t&) override {}
  void SubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t&) override {}
  void UnsubscribeIpStatus(const Vireo::TsInputIp::IpStatusFunctor_t&) override {}
  uint64_t bitrate = 0;
};
