// IpRxInternalInterface: programs once the FPGA's receive channel on connector 1 (eth1) to
// take in the internal stream (227.11.22.33:1234, filtered on eth1's MAC) and sets the
// transport-stream bypass. Owned by the input selection, initialised before the software
// MPEG-over-IP receiver.
#pragma once

#include "InternalPortInterface.h"
#include "TsBypass.h"

class IpRxInternalInterface : public InternalPortInterface {
 public:
  static constexpr unsigned int REG_RX_SETUP = 144;
  static constexpr unsigned int RX_SETUP_VALUE = 34;

  IpRxInternalInterface(Talon::CServerDataEngine& engine, IMemAdapter& memory, XP::CSchedule& schedule);
  ~IpRxInternalInterface() override;

  void Initialize();
  // Connector 1 back to the internal stream after the FPGA MPEG-over-IP receiver held it:
  // on, with the internal group and port (the MAC filter and the bypass are untouched).
  void RestorePort();

 private:
  TsBypass m_tsBypass;
};
