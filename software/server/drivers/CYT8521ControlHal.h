// CYT8521ControlHal: the Motorcomm YT8521 PHY behind each Ethernet MAC's MDIO bus. Plain
// MII registers for the identifier and status (17); the receive CRC checker (0xA0) and its
// counter (0xA9 high, 0xAA low) are extended registers reached through 30 (address) and
// 31 (data). The LDS/SerDes space switches are kept for bring-up; nothing calls them.
// Threads: no lock; callers run one operation at a time (the status thread).
#pragma once

#include "CPhyControlHal.h"
#include "MdioCommunicator.h"

#include <log4cpp/Category.hh>
#include <map>

class CYT8521ControlHal : public CPhyControlHal {
 public:
  static const unsigned int REG_STATUS = 17;
  static const unsigned int REG_EXT_ADDRESS = 30;
  static const unsigned int REG_EXT_DATA = 31;
  static const unsigned int EXT_CRC_CONTROL = 0xA0;
  static const unsigned int EXT_CRC_COUNT_HIGH = 0xA9;
  static const unsigned int EXT_CRC_COUNT_LOW = 0xAA;
  static const unsigned int EXT_LDS_SPACE = 0x100;
  static const unsigned int EXT_SDS_SPACE = 0xA000;

  explicit CYT8521ControlHal(std::map<EthType_e, unsigned int>& addresses);

  // Virtual so that a bus fault can be staged under the driver.
  virtual int PhyRegisterRead(EthType_e port, unsigned int reg, unsigned short* value);
  virtual int PhyRegisterWrite(EthType_e port, unsigned int reg, unsigned short value);

  int PhyRead_ExReg(EthType_e port, unsigned int reg, unsigned short* value);
  int PhyWrite_ExReg(EthType_e port, unsigned int reg, unsigned short value);
  int PhyRead_LdsMiiReg(EthType_e port, unsigned int reg, unsigned short* value);
  int PhyWrite_LdsMiiReg(EthType_e port, unsigned int reg, unsigned short value);
  int PhyRead_SdsMiiReg(EthType_e port, unsigned int reg, unsigned short* value);
  int PhyWrite_SdsMiiReg(EthType_e port, unsigned int reg, unsigned short value);
  int PhyRead_SdsExReg(EthType_e port, unsigned int reg, unsigned short* value);
  int PhyWrite_SdsExReg(EthType_e port, unsigned int reg, unsigned short value);

  unsigned int GetPhyId(EthType_e port) override;
  int GetLinkStatus(EthType_e port, unsigned short* status) override;
  int OpenCrcCheck(EthType_e port, EnableCrcChecker_e mode) override;
  int CloseCrcCheck(EthType_e port) override;
  int ClearCrcCounter(EthType_e port) override;
  int GetCrcErrorCount(EthType_e port, unsigned int* count) override;

 private:
  std::map<EthType_e, unsigned int> m_PhyAddress;
  MdioCommunicator m_Mdio;
  log4cpp::Category& m_Log;  // shares the 88E1510 driver's category
};
