// IpTxHisiInterface: programs once the FPGA's transmit channel on connector 2 (the internal
// port) to send the selected stream to the A/V subsystem: from 192.168.37.95:1234 with
// eth1's MAC to the group 227.11.22.33:1234 and its multicast MAC. Owned by the output
// selection.
#pragma once

#include "CIpAddress.h"
#include "InternalPortInterface.h"

class IpTxHisiInterface : public InternalPortInterface {
 public:
  IpTxHisiInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule);
  ~IpTxHisiInterface() override;

  void Initialize();
  XP::CMacAddress GetMulticastMacAddress(const XP::CIpAddress& group);
};
