// IT6801 register access.
#include "It6801Communicator.h"

#include "I2cCommunicator.h"

// Forwards IT6801 register transfers to the shared I2C bus object and builds masked and
// multi-register access from its single-register calls.
It6801Communicator::It6801Communicator(I2cCommunicator& i2c)
    : m_I2c(i2c), m_Log(log4cpp::Category::getInstance("vmx7400.it6801Communicator")) {}

int It6801Communicator::It6801WriteRegister(uint16_t address, uint8_t reg, uint8_t value) {
  return m_I2c.I2cWriteRegister(address, reg, value);
}

int It6801Communicator::It6801ReadRegister(uint16_t address, uint8_t reg, uint8_t* value) {
  return m_I2c.I2cReadRegister(address, reg, value);
}

int It6801Communicator::It6801RegisterSet(uint16_t address, uint8_t reg, uint8_t mask, uint8_t value) {
  uint8_t old = 0;
  if (m_I2c.I2cReadRegister(address, reg, &old) != 0) old = 0;
  // Old 0xA2 with mask 0x0F and value 0x35 gives 0xA5. The read and the write are separate
  // transfers, so callers must serialise updates of one register.
  return m_I2c.I2cWriteRegister(address, reg, static_cast<uint8_t>((value & mask) | (old & ~mask)));
}

int It6801Communicator::It6801WriteRegisterBytes(uint16_t address, uint8_t reg, uint8_t count, uint8_t* data) {
  if (!data) {
    m_Log.error("%s error", "It6801WriteRegisterBytes");
    return -1;
  }
  // Starting at 0xFE, three bytes go to 0xFE, 0xFF and 0x00.
  for (unsigned i = 0; i < count; ++i) m_I2c.I2cWriteRegister(address, static_cast<uint8_t>(reg + i), data[i]);
  return 0;
}

int It6801Communicator::It6801ReadRegisterBytes(uint16_t address, uint8_t reg, uint8_t count, uint8_t* data) {
  if (!data) {
    m_Log.error("%s error", "It6801ReadRegisterBytes");
    return -1;
  }
  // A failed read leaves its byte as the caller had it, so prefill the buffer if that matters.
  for (unsigned i = 0; i < count; ++i) m_I2c.I2cReadRegister(address, static_cast<uint8_t>(reg + i), &data[i]);
  return 0;
}
