// C88E1510ControlHal: the Marvell 88E1510 PHY behind each Ethernet MAC's MDIO bus.
// Registers are paged (page register 22): page 0 holds the identifier and the copper
// status (17), page 18 the receive CRC checker (24) and its error counter (23). Every
// operation leaves the PHY on the page it selected last.
// Threads: no lock; callers run one operation at a time (the status thread).
#pragma once

#include "CPhyControlHal.h"
#include "MdioCommunicator.h"

#include <log4cpp/Category.hh>
#include <map>

class C88E1510ControlHal : public CPhyControlHal {
 public:
  static const unsigned int REG_PAGE = 22;
  static const unsigned int REG_STATUS = 17;
  static const unsigned int REG_CRC_COUNTER = 23;
  static const unsigned int REG_CRC_CONTROL = 24;
  static const unsigned char PAGE_COPPER = 0;
  static const unsigned char PAGE_CRC = 18;

  explicit C88E1510ControlHal(std::map<EthType_e, unsigned int>& addresses);

  // Virtual so that a bus fault can be staged under the driver.
  virtual int PhyRegisterRead(EthType_e port, unsigned int reg, unsigned short* value);
  virtual int PhyRegisterWrite(EthType_e port, unsigned int reg, unsigned short value);
  int SetRegisterPageNum(EthType_e port, unsigned char page);

  unsigned int GetPhyId(EthType_e port) override;
  int GetLinkStatus(EthType_e port, unsigned short* status) override;
  int OpenCrcCheck(EthType_e port, EnableCrcChecker_e mode) override;
  int CloseCrcCheck(EthType_e port) override;
  int ClearCrcCounter(EthType_e port) override;
  int GetCrcErrorCount(EthType_e port, unsigned int* count) override;

 private:
  // Page 18, then register 24 = (value & keep) | set; stops at the first failed access.
  int ModifyCrcControl(EthType_e port, unsigned short keep, unsigned short set);

  std::map<EthType_e, unsigned int> m_PhyAddress;
  MdioCommunicator m_Mdio;
  log4cpp::Category& m_Log;
};
