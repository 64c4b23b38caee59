// Register access on an i2c-dev bus.
#include "I2cCommunicator.h"

#include "BoardIo.h"
#include "CMutexLock.h"
#include "sysenv/SysPath.h"

#include <cstring>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <vector>

// Reads and writes chip registers by claiming the chip's address on a descriptor and then issuing
// the transfer, both under one mutex shared by all instances. Single registers go as SMBus byte
// transfers on the object's own descriptor; runs of bytes go as raw I2C messages on a descriptor
// the caller passes in. The lock is taken in the four transfer methods, while the helpers below
// them take none and rely on it being held.
XP::CMutex& I2cCommunicator::I2cMutex() {
  static XP::CMutex mutex("I2c");
  return mutex;
}

I2cCommunicator::I2cCommunicator(const char* devicePath)
    : m_Fd(-1), m_Log(log4cpp::Category::getInstance("kestrel52.i2ccommunicator")), m_Io(BoardIo::I2c()) {
  I2cMutex();  // made before any thread can race to make it
  I2cDeviceOpen(devicePath);
}

I2cCommunicator::~I2cCommunicator() { I2cDeviceClose(); }

int I2cCommunicator::I2cDeviceOpen(const char* devicePath) {
  m_Fd = devicePath ? m_Io.Open(SysEnv::Path(devicePath)) : -1;
  if (m_Fd < 0) {
    m_Fd = -1;
    m_Log.debug("i2c_dev_open:open error.");
  }
  return m_Fd;
}

// A second close returns -1 and touches nothing, so the destructor may follow an explicit close.
int I2cCommunicator::I2cDeviceClose() {
  if (m_Fd < 0) return -1;
  m_Io.Close(m_Fd);
  m_Fd = -1;
  return 0;
}

// The claimed address stays with the descriptor until the next claim. Releasing the mutex between
// claim and transfer would let another thread redirect an SMBus transfer to its own chip. The
// forced request succeeds even when a kernel driver is bound to the address.
bool I2cCommunicator::ClaimAddress(int fd, unsigned short address, const char* message) {
  if (m_Io.Ioctl(fd, I2C_SLAVE_FORCE, address) >= 0) return true;
  m_Log.debug("%s", message);
  return false;
}

int I2cCommunicator::I2cReadRegister(unsigned short address, unsigned char reg, unsigned char* value) {
  return I2cSmbusReg8bitRead(address, reg, value);
}

int I2cCommunicator::I2cWriteRegister(unsigned short address, unsigned char reg, unsigned char value) {
  return I2cSmbusReg8bitWrite(address, reg, value);
}

int I2cCommunicator::I2cSmbusReg8bitRead(unsigned short address, unsigned char reg, unsigned char* value) {
  XP::CMutexLock lock(I2cMutex());
  if (!ClaimAddress(m_Fd, address, "Error during I2C_SLAVE ioctl with error code:\n")) return -1;
  int ret = I2cSmbusReadByteData(reg);
  if (ret < 0) {
    m_Log.debug("i2c_read: fd[%d] - read register 0x%x error, ret = 0x%x.", m_Fd, reg, ret);
    return -1;
  }
  // A null value pointer is allowed: the register is still read and its byte dropped.
  if (value) *value = static_cast<unsigned char>(ret);
  return 0;
}

int I2cCommunicator::I2cSmbusReg8bitWrite(unsigned short address, unsigned char reg, unsigned char value) {
  XP::CMutexLock lock(I2cMutex());
  if (!ClaimAddress(m_Fd, address, "Error during I2C_SLAVE ioctl with error code")) return -1;
  int ret = -1;
  // The lock is held over all attempts, so the one claim above serves them all, but a failing chip
  // keeps every other bus waiting meanwhile.
  for (int attempt = 0; attempt < 11; ++attempt) {  // one try and ten more, no pause
    ret = I2cSmbusWriteByteData(reg, value);
    if (ret >= 0) return 0;
  }
  m_Log.debug("i2c_write: fd[%d] - write register 0x%x error, ret = 0x%x.", m_Fd, reg, ret);
  return -1;
}

// Returns 0 to 255 for a byte read, which keeps -1 free to mean failure.
int I2cCommunicator::I2cSmbusReadByteData(unsigned char reg) {
  i2c_smbus_data data;
  if (I2cSmbusAccess(I2C_SMBUS_READ, reg, I2C_SMBUS_BYTE_DATA, &data) < 0) return -1;
  return data.byte;
}

int I2cCommunicator::I2cSmbusWriteByteData(unsigned char reg, unsigned char value) {
  i2c_smbus_data data;
  data.byte = value;
  return I2cSmbusAccess(I2C_SMBUS_WRITE, reg, I2C_SMBUS_BYTE_DATA, &data);
}

int I2cCommunicator::I2cSmbusAccess(char readWrite, unsigned char command, int size, void* data) {
  i2c_smbus_ioctl_data args;
  args.read_write = static_cast<__u8>(readWrite);
  args.command = command;
  args.size = static_cast<__u32>(size);
  args.data = static_cast<i2c_smbus_data*>(data);
  // The request takes the address of this stack record, which stays valid because the call
  // finishes before the function returns.
  return m_Io.Ioctl(m_Fd, I2C_SMBUS, reinterpret_cast<unsigned long>(&args));
}

int I2cCommunicator::I2cReg8bitRead(int fd, unsigned short address, unsigned char reg, unsigned char* buffer,
                                    unsigned int length) {
  // The message length field has 16 bits, so a longer request would be cut short by the cast
  // below.
  if (!buffer || length > 0xFFFF) return -1;
  XP::CMutexLock lock(I2cMutex());
  if (!ClaimAddress(fd, address, "Error during I2C_SLAVE ioctl with error code:\n")) return -1;
  // The register number is written and the data read in one combined transfer with a repeated
  // start, so no other master can move the chip's register pointer in between.
  i2c_msg msgs[2];
  msgs[0].addr = address;
  msgs[0].flags = 0;
  msgs[0].len = 1;
  msgs[0].buf = &reg;
  msgs[1].addr = address;
  msgs[1].flags = I2C_M_RD;
  msgs[1].len = static_cast<__u16>(length);
  msgs[1].buf = buffer;
  i2c_rdwr_ioctl_data rdwr = {msgs, 2};
  if (m_Io.Ioctl(fd, I2C_RDWR, reinterpret_cast<unsigned long>(&rdwr)) < 0) {
    m_Log.debug("Error during I2C_RDWR ioctl with error code:\n");
    return -1;
  }
  return 0;
}

int I2cCommunicator::I2cReg8bitWrite(int fd, unsigned short address, unsigned char reg, unsigned char* data,
                                     unsigned int length) {
  // The limit is one lower than for reading because the register byte is added: 0xFFFE data bytes
  // make 0xFFFF. Null data with length 0 is accepted and sends the register number alone.
  if ((!data && length) || length > 0xFFFE) return -1;
  XP::CMutexLock lock(I2cMutex());
  if (!ClaimAddress(fd, address, "Error during I2C_SLAVE ioctl with error code:\n")) return -1;
  // Register and data must share one message, as a second one would begin with a new start and
  // address. Register 0x10 with data 1, 2 goes out as 0x10, 1, 2 with length 3.
  std::vector<unsigned char> bytes(length + 1);
  bytes[0] = reg;
  if (length) std::memcpy(&bytes[1], data, length);
  i2c_msg msg;
  msg.addr = address;
  msg.flags = 0;
  msg.len = static_cast<__u16>(length + 1);
  msg.buf = bytes.data();
  i2c_rdwr_ioctl_data rdwr = {&msg, 1};
  if (m_Io.Ioctl(fd, I2C_RDWR, reinterpret_cast<unsigned long>(&rdwr)) < 0) {
    m_Log.debug("Error during I2C_RDWR ioctl with error code:\n");
    return -1;
  }
  return 0;
}
