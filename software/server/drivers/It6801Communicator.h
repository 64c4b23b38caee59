// Register access to the IT6801 HDMI receiver and its EDID RAM over the shared I2C bus
// object. Holds no address: every call names the device. Results are the bus object's
// (0 success, -1 failure). Threads: any; each transfer takes the bus lock for itself.
#pragma once

#include <cstdint>
#include <log4cpp/Category.hh>

class I2cCommunicator;

class It6801Communicator {
 public:
  explicit It6801Communicator(I2cCommunicator& i2c);

  int It6801WriteRegister(uint16_t address, uint8_t reg, uint8_t value);
  // On failure the value is left untouched.
  int It6801ReadRegister(uint16_t address, uint8_t reg, uint8_t* value);
  // Writes (value AND mask) OR (old AND NOT mask); a failed read counts as 0.
  int It6801RegisterSet(uint16_t address, uint8_t reg, uint8_t mask, uint8_t value);
  // count consecutive registers (the number wraps at 8 bits); single results are ignored.
  int It6801WriteRegisterBytes(uint16_t address, uint8_t reg, uint8_t count, uint8_t* data);
  int It6801ReadRegisterBytes(uint16_t address, uint8_t reg, uint8_t count, uint8_t* data);

 private:
  I2cCommunicator& m_I2c;
  log4cpp::Category& m_Log;
};
