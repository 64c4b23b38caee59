// Ethernet PHY register access over the MDIO management interface of the controller's two
// Gigabit Ethernet MACs, driven through their register blocks (MemAdapter windows at
// 0xE000B000 and 0xE000C000). A frame is refused with 1004 when the interface is busy,
// and the wait for it to finish gives up with 1004 after a few milliseconds.
// Threads: no lock of its own (each register access is serialised by its window); callers
// must not run two operations on the same controller at once. Copies share the windows.
#pragma once

#include "CSharedPtr.h"
#include "HwTypes.h"
#include "MemAdapter.h"

#include <log4cpp/Category.hh>

class MdioCommunicator {
 public:
  typedef ::EthType_e EthType_e;
  static const int MDIO_BUSY = 1004;

  MdioCommunicator();

  int XEmacPs_PhyRead(EthType_e eth, unsigned int phyAddress, unsigned int reg, unsigned short* value);
  int XEmacPs_PhyWrite(EthType_e eth, unsigned int phyAddress, unsigned int reg, unsigned short data);

 private:
  MemAdapter& Window(EthType_e eth) { return eth == ETH0 ? *m_Eth0 : *m_Eth1; }
  bool WaitIdle(MemAdapter& window);

  XP::CSharedPtr<MemAdapter> m_Eth0;
  XP::CSharedPtr<MemAdapter> m_Eth1;
  log4cpp::Category* m_Log;
};
