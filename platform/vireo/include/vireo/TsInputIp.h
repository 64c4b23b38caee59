// A packet source fed by IP datagrams: besides the packets it reports the datagrams' shape
// (IP status: packets per datagram and encapsulation) to its IP-status subscribers.
// Threads: as TsInput; IP status on the input's own thread.
#pragma once

#include <cstdint>

#include "CFunctor.h"
#include "CSubscriberList.h"
#include "vireo/TsInput.h"

namespace Vireo {

class TsInputIp : public TsInput {
 public:
  enum Encapsulation_e : uint32_t { EncapsulationNone = 0, EncapsulationUdp = 1, EncapsulationRtp = 2 };

  struct IpStatus_t {
    uint32_t packetsPerDatagram = 0;
    Encapsulation_e encapsulation = EncapsulationNone;
  };
  typedef XP::CFunctor<void(const IpStatus_t&)> IpStatusFunctor_t;

  void SubscribeIpStatus(const IpStatusFunctor_t& functor) { m_IpStatus.Subscribe(functor); }
  void UnsubscribeIpStatus(const IpStatusFunctor_t& functor) { m_IpStatus.Unsubscribe(functor); }

 protected:
  void RaiseIpStatus(const IpStatus_t& status) { m_IpStatus(status); }

 private:
  XP::CSubscriberList<void(const IpStatus_t&)> m_IpStatus;
};

}  // namespace Vireo
