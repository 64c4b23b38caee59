// Receive side of MPEG over IP: the configuration a socket input is given
// (TsInputIpSocket::ConfigureIp). The receiving stage itself joins this class later.
// Plain record; no locking.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CIpAddress.h"

namespace Vireo {

class IpPayloadReceive {
 public:
  enum IgmpFilterMode_e : uint32_t { IgmpFilterNone = 0, IgmpFilterExclude = 1, IgmpFilterInclude = 2 };

  struct IpConfig_t {
    std::string nic;
    XP::CIpAddress destinationIp;  // the group or unicast address to receive
    uint16_t destinationPort = 0;
    IgmpFilterMode_e igmpFilterMode = IgmpFilterNone;
    std::vector<XP::CIpAddress> igmpFilterList;  // the source filter
  };
};

}  // namespace Vireo
