// The uniform driver interface over the two Ethernet PHY models of the board. Results of
// the register operations are the MDIO access status (0 success).
#pragma once

#include "HwTypes.h"

#include <map>

// Receive CRC checker mode handed to OpenCrcCheck.
enum EnableCrcChecker_e : int { CRC_CHECKER_MODE_0 = 0, CRC_CHECKER_MODE_1 = 1 };

class CPhyControlHal {
 public:
  virtual ~CPhyControlHal() {}
  // Register 2 in the high half, register 3 in the low half.
  virtual unsigned int GetPhyId(EthType_e port) = 0;
  // Register 17 masked to speed (15-14), duplex (13) and link (10): 0xE400.
  virtual int GetLinkStatus(EthType_e port, unsigned short* status) = 0;
  virtual int OpenCrcCheck(EthType_e port, EnableCrcChecker_e mode) = 0;
  virtual int CloseCrcCheck(EthType_e port) = 0;
  virtual int ClearCrcCounter(EthType_e port) = 0;
  virtual int GetCrcErrorCount(EthType_e port, unsigned int* count) = 0;

 protected:
  // A port's MDIO address on its bus; 0 for a port the board did not list.
  static unsigned int PhyAddress(const std::map<EthType_e, unsigned int>& addresses, EthType_e port) {
    auto it = addresses.find(port);
    return it == addresses.end() ? 0 : it->second;
  }
};
