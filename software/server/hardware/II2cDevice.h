// Seam under the I2C classes: the i2c-dev node's system calls (open, close, ioctl, read,
// write) and the SMBus transfer functions of i2c-tools, with their results (-1 and errno
// for the calls, a negative errno for the SMBus functions). The unit's mapping makes the
// calls and calls libi2c; the simulated board's mapping opens the node file under the
// root and hands each transfer to the bus model. One object per process, shared by every
// I2C class; thread-safe (the classes serialise transfers with their own mutexes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace BoardIo {

class II2cDevice {
 public:
  virtual ~II2cDevice() = default;
  virtual int Open(const std::string& path) = 0;  // descriptor, or -1
  virtual int Close(int fd) = 0;
  // I2C_SLAVE and I2C_SLAVE_FORCE take the address as arg; I2C_RDWR and I2C_SMBUS the
  // address of their record.
  virtual int Ioctl(int fd, unsigned long request, unsigned long arg) = 0;
  virtual ssize_t Read(int fd, void* data, size_t length) = 0;
  virtual ssize_t Write(int fd, const void* data, size_t length) = 0;

  virtual int32_t SmbusReadByte(int fd) = 0;
  virtual int32_t SmbusWriteByte(int fd, uint8_t value) = 0;
  virtual int32_t SmbusReadByteData(int fd, uint8_t command) = 0;
  virtual int32_t SmbusWriteByteData(int fd, uint8_t command, uint8_t value) = 0;
  virtual int32_t SmbusReadWordData(int fd, uint8_t command) = 0;
  virtual int32_t SmbusWriteWordData(int fd, uint8_t command, uint16_t value) = 0;
  virtual int32_t SmbusReadBlockData(int fd, uint8_t command, uint8_t* values) = 0;
  virtual int32_t SmbusWriteBlockData(int fd, uint8_t command, uint8_t length, const uint8_t* values) = 0;
  virtual int32_t SmbusReadI2cBlockData(int fd, uint8_t command, uint8_t length, uint8_t* values) = 0;
  virtual int32_t SmbusWriteI2cBlockData(int fd, uint8_t command, uint8_t length, const uint8_t* values) = 0;
};

}  // namespace BoardIo
