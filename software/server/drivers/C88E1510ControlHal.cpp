// Marvell 88E1510 PHY driver. A read-modify-write stops when its read fails, so a bus
// fault never writes bits over a value that was not read.
#include "C88E1510ControlHal.h"

C88E1510ControlHal::C88E1510ControlHal(std::map<EthType_e, unsigned int>& addresses)
    : m_PhyAddress(addresses), m_Log(log4cpp::Category::getInstance("kestrel.88e1510controlhal")) {
  m_Log.debug("C88E1510ControlHal:: %s", "C88E1510ControlHal");
}

// A port missing from the address map is still accessed, at MDIO address 0, because PhyAddress
// gives 0 rather than an error. The other methods reach the bus only through this method and
// PhyRegisterWrite, so an override of the pair sees every access.
int C88E1510ControlHal::PhyRegisterRead(EthType_e port, unsigned int reg, unsigned short* value) {
  return m_Mdio.XEmacPs_PhyRead(port, PhyAddress(m_PhyAddress, port), reg, value);
}

int C88E1510ControlHal::PhyRegisterWrite(EthType_e port, unsigned int reg, unsigned short value) {
  return m_Mdio.XEmacPs_PhyWrite(port, PhyAddress(m_PhyAddress, port), reg, value);
}

// Only the low byte of the page register is replaced. With 0x0100 read and page 18 asked for,
// 0x0112 is written back.
int C88E1510ControlHal::SetRegisterPageNum(EthType_e port, unsigned char page) {
  unsigned short value = 0;
  int rc = PhyRegisterRead(port, REG_PAGE, &value);
  if (rc != 0) return rc;
  value = static_cast<unsigned short>((value & 0xFF00) | page);
  return PhyRegisterWrite(port, REG_PAGE, value);
}

// A failed page selection skips both reads and gives the id 0, since registers 2 and 3 of another
// page need not hold the identifier. Halves 0x1234 and 0x5678 combine to 0x12345678.
unsigned int C88E1510ControlHal::GetPhyId(EthType_e port) {
  unsigned short high = 0;
  unsigned short low = 0;
  if (SetRegisterPageNum(port, PAGE_COPPER) == 0) {
    PhyRegisterRead(port, 2, &high);
    PhyRegisterRead(port, 3, &low);
  }
  unsigned int id = (static_cast<unsigned int>(high) << 16) | low;
  m_Log.debug("Eth%d phy id = 0x%x", static_cast<int>(port), id);
  return id;
}

int C88E1510ControlHal::GetLinkStatus(EthType_e port, unsigned short* status) {
  int rc = SetRegisterPageNum(port, PAGE_COPPER);
  if (rc != 0) return rc;  // another page's register 17 is no status word
  unsigned short value = 0;
  rc = PhyRegisterRead(port, REG_STATUS, &value);
  if (rc == 0 && status) *status = static_cast<unsigned short>(value & 0xE400);
  return rc;
}

int C88E1510ControlHal::ModifyCrcControl(EthType_e port, unsigned short keep, unsigned short set) {
  int rc = SetRegisterPageNum(port, PAGE_CRC);
  if (rc != 0) return rc;
  unsigned short value = 0;
  rc = PhyRegisterRead(port, REG_CRC_CONTROL, &value);
  if (rc != 0) return rc;
  value = static_cast<unsigned short>((value & keep) | set);
  return PhyRegisterWrite(port, REG_CRC_CONTROL, value);
}

// The mask 0xFFF8 clears bits 2-0 before the mode's bits go in, so no bit of an earlier mode
// survives. Mode 1 turns 0x1235 into 0x1236; any other mode gives 0x1232.
int C88E1510ControlHal::OpenCrcCheck(EthType_e port, EnableCrcChecker_e mode) {
  return ModifyCrcControl(port, static_cast<unsigned short>(~0x0007), mode == 1 ? 0x0006 : 0x0002);
}

int C88E1510ControlHal::CloseCrcCheck(EthType_e port) {
  return ModifyCrcControl(port, static_cast<unsigned short>(~0x0007), 0);
}

// The clear bit stays set: the driver never writes it back to 0.
int C88E1510ControlHal::ClearCrcCounter(EthType_e port) { return ModifyCrcControl(port, 0xFFFF, 0x0010); }

// The count is the low byte of the register, so it ranges from 0 to 255. On a failed step the
// caller's variable is left as it was, and a null count drops the result but still returns the
// access status.
int C88E1510ControlHal::GetCrcErrorCount(EthType_e port, unsigned int* count) {
  int rc = SetRegisterPageNum(port, PAGE_CRC);
  if (rc != 0) return rc;
  unsigned short value = 0;
  rc = PhyRegisterRead(port, REG_CRC_COUNTER, &value);
  if (rc == 0 && count) *count = value & 0xFFu;
  return rc;
}
