// Register access to chips on one Linux i2c-dev bus, for the real-time-clock and
// clock-generator drivers. Threads: any; every transfer of every bus, address claim
// included, runs under one process-wide mutex ("I2c").
#pragma once

#include "CMutex.h"
#include "II2cDevice.h"

#include <log4cpp/Category.hh>

class I2cCommunicator {
 public:
  explicit I2cCommunicator(const char* devicePath);
  ~I2cCommunicator();
  I2cCommunicator(const I2cCommunicator&) = delete;
  I2cCommunicator& operator=(const I2cCommunicator&) = delete;

  int I2cDeviceOpen(const char* devicePath);
  int I2cDeviceClose();
  int GetFd() const { return m_Fd; }

  int I2cReadRegister(unsigned short address, unsigned char reg, unsigned char* value);
  int I2cWriteRegister(unsigned short address, unsigned char reg, unsigned char value);
  int I2cReg8bitRead(int fd, unsigned short address, unsigned char reg, unsigned char* buffer,
                     unsigned int length);
  int I2cReg8bitWrite(int fd, unsigned short address, unsigned char reg, unsigned char* data,
                      unsigned int length);

 private:
  int I2cSmbusReg8bitRead(unsigned short address, unsigned char reg, unsigned char* value);
  int I2cSmbusReg8bitWrite(unsigned short address, unsigned char reg, unsigned char value);
  int I2cSmbusReadByteData(unsigned char reg);
  int I2cSmbusWriteByteData(unsigned char reg, unsigned char value);
  int I2cSmbusAccess(char readWrite, unsigned char command, int size, void* data);
  bool ClaimAddress(int fd, unsigned short address, const char* message);

  static XP::CMutex& I2cMutex();

  int m_Fd;
  log4cpp::Category& m_Log;
  BoardIo::II2cDevice& m_Io;
};
