// Motorcomm YT8521 PHY driver. Every multi-step access stops at its first failed step; a
// read-modify-write never writes over a value it could not read.
#include "CYT8521ControlHal.h"

// The address map is copied into the driver, so changes the caller makes to its own map afterwards
// have no effect here. No register is touched during construction.
CYT8521ControlHal::CYT8521ControlHal(std::map<EthType_e, unsigned int>& addresses)
    : m_PhyAddress(addresses), m_Log(log4cpp::Category::getInstance("kestrel.88e1510controlhal")) {
  m_Log.debug("CYT8521ControlHal:: %s", "CYT8521ControlHal");
}

int CYT8521ControlHal::PhyRegisterRead(EthType_e port, unsigned int reg, unsigned short* value) {
  return m_Mdio.XEmacPs_PhyRead(port, PhyAddress(m_PhyAddress, port), reg, value);
}

int CYT8521ControlHal::PhyRegisterWrite(EthType_e port, unsigned int reg, unsigned short value) {
  return m_Mdio.XEmacPs_PhyWrite(port, PhyAddress(m_PhyAddress, port), reg, value);
}

// Extended registers are reached in two steps: the register number goes to 30, then 31 gives
// access to the contents. The two steps must stay together, because another extended access in
// between would change the address in 30 and the data would come from the wrong register.
int CYT8521ControlHal::PhyRead_ExReg(EthType_e port, unsigned int reg, unsigned short* value) {
  int rc = PhyRegisterWrite(port, REG_EXT_ADDRESS, static_cast<unsigned short>(reg & 0xFFFF));
  if (rc != 0) return rc;
  return PhyRegisterRead(port, REG_EXT_DATA, value);
}

int CYT8521ControlHal::PhyWrite_ExReg(EthType_e port, unsigned int reg, unsigned short value) {
  int rc = PhyRegisterWrite(port, REG_EXT_ADDRESS, static_cast<unsigned short>(reg & 0xFFFF));
  if (rc != 0) return rc;
  return PhyRegisterWrite(port, REG_EXT_DATA, value);
}

// The value 5 in EXT_LDS_SPACE is set before the plain MII access and 7 after it, so the switch
// must enclose the access. A nonzero result can come from any of the three steps, including the
// last, when the register itself has already been read.
int CYT8521ControlHal::PhyRead_LdsMiiReg(EthType_e port, unsigned int reg, unsigned short* value) {
  int rc = PhyWrite_ExReg(port, EXT_LDS_SPACE, 5);
  if (rc == 0) rc = PhyRegisterRead(port, reg, value);
  if (rc == 0) rc = PhyWrite_ExReg(port, EXT_LDS_SPACE, 7);
  return rc;
}

int CYT8521ControlHal::PhyWrite_LdsMiiReg(EthType_e port, unsigned int reg, unsigned short value) {
  int rc = PhyWrite_ExReg(port, EXT_LDS_SPACE, 5);
  if (rc == 0) rc = PhyRegisterWrite(port, reg, value);
  if (rc == 0) rc = PhyWrite_ExReg(port, EXT_LDS_SPACE, 7);
  return rc;
}

// Works like the LDS pair but through EXT_SDS_SPACE, with 2 before the access and 0 after it.
// Between the two writes, plain register numbers address the switched space.
int CYT8521ControlHal::PhyRead_SdsMiiReg(EthType_e port, unsigned int reg, unsigned short* value) {
  int rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 2);
  if (rc == 0) rc = PhyRegisterRead(port, reg, value);
  if (rc == 0) rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 0);
  return rc;
}

int CYT8521ControlHal::PhyWrite_SdsMiiReg(EthType_e port, unsigned int reg, unsigned short value) {
  int rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 2);
  if (rc == 0) rc = PhyRegisterWrite(port, reg, value);
  if (rc == 0) rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 0);
  return rc;
}

// The inner access is itself an extended one and puts its own number into register 30. That does
// not disturb the closing write, because PhyWrite_ExReg sets the address again each time.
int CYT8521ControlHal::PhyRead_SdsExReg(EthType_e port, unsigned int reg, unsigned short* value) {
  int rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 2);
  if (rc == 0) rc = PhyRead_ExReg(port, reg, value);
  if (rc == 0) rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 0);
  return rc;
}

int CYT8521ControlHal::PhyWrite_SdsExReg(EthType_e port, unsigned int reg, unsigned short value) {
  int rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 2);
  if (rc == 0) rc = PhyWrite_ExReg(port, reg, value);
  if (rc == 0) rc = PhyWrite_ExReg(port, EXT_SDS_SPACE, 0);
  return rc;
}

// Unlike the 88E1510 driver, this one selects no page before reading registers 2 and 3. The access
// results are not returned; the caller gets only the combined number.
unsigned int CYT8521ControlHal::GetPhyId(EthType_e port) {
  unsigned short high = 0;
  unsigned short low = 0;
  PhyRegisterRead(port, 2, &high);
  PhyRegisterRead(port, 3, &low);
  unsigned int id = (static_cast<unsigned int>(high) << 16) | low;
  m_Log.debug("Eth%d phy id = 0x%x", static_cast<int>(port), id);
  return id;
}

int CYT8521ControlHal::GetLinkStatus(EthType_e port, unsigned short* status) {
  unsigned short value = 0;
  int rc = PhyRegisterRead(port, REG_STATUS, &value);
  // The mask keeps bits 15-13 and 10, so a raw 0xAC48 is reported as 0xA400. The caller's variable
  // is written only after a successful read.
  if (rc == 0 && status) *status = static_cast<unsigned short>(value & 0xE400);
  return rc;
}

// The checker mode is the 88E1510's notion; this PHY has one way to check.
int CYT8521ControlHal::OpenCrcCheck(EthType_e port, EnableCrcChecker_e) {
  // Bits 15 and 14 are rewritten as a pair and the other fourteen are preserved: opening turns
  // 0x4012 into 0x8012, and CloseCrcCheck turns it back into 0x4012.
  unsigned short value = 0;
  int rc = PhyRead_ExReg(port, EXT_CRC_CONTROL, &value);
  if (rc != 0) return rc;
  return PhyWrite_ExReg(port, EXT_CRC_CONTROL, static_cast<unsigned short>((value & 0x3FFF) | 0x8000));
}

int CYT8521ControlHal::CloseCrcCheck(EthType_e port) {
  unsigned short value = 0;
  int rc = PhyRead_ExReg(port, EXT_CRC_CONTROL, &value);
  if (rc != 0) return rc;
  return PhyWrite_ExReg(port, EXT_CRC_CONTROL, static_cast<unsigned short>((value & 0x3FFF) | 0x4000));
}

// Reports success without touching a register, so a caller using the common interface can issue
// the same sequence to either PHY. It does not itself set the count to zero.
int CYT8521ControlHal::ClearCrcCounter(EthType_e) { return 0; }

// The counter is spread over two 16-bit extended registers, each needing its own address write.
// High 0x0001 and low 0x0002 give 65538. The result is stored only when both halves were read, so
// a caller never receives half a count.
int CYT8521ControlHal::GetCrcErrorCount(EthType_e port, unsigned int* count) {
  unsigned short high = 0;
  unsigned short low = 0;
  int rc = PhyRead_ExReg(port, EXT_CRC_COUNT_HIGH, &high);
  if (rc != 0) return rc;
  rc = PhyRead_ExReg(port, EXT_CRC_COUNT_LOW, &low);
  if (rc == 0 && count) *count = (static_cast<unsigned int>(high) << 16) | low;
  return rc;
}
