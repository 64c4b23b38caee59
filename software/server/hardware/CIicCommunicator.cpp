// Shared per-adapter I2C access.
#include "CIicCommunicator.h"

#include "BoardIo.h"
#include "CMutexLock.h"
#include "sysenv/SysPath.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <linux/i2c-dev.h>

// Shares one open descriptor per I2C adapter among its users and runs their transfers one at a
// time. A user obtains the object from Instance(), which opens the device for the first holder,
// and gives it back with ReleaseInstance(), which closes it after the last. Each transfer takes
// the mutex, sets the target address on the descriptor and then moves the data; the SMBus forms do
// this through TwoAttempts(), while the raw master transfers try once. Failures come back as
// negative numbers.
CIicCommunicator* CIicCommunicator::p_Instance[2] = {nullptr, nullptr};
unsigned char CIicCommunicator::instanceCount[2] = {0, 0};

namespace {

std::string DevicePath(unsigned short adapter) {
  char name[32];
  // Yields /dev/i2c-0 for adapter 0. SysEnv::Path() is applied only when opening, so log lines
  // show this plain path.
  std::snprintf(name, sizeof name, "/dev/i2c-%d", adapter);
  return name;
}

}  // namespace

// One mutex for both adapters, so a long transfer on one also holds up the other. As a local
// static it exists before its first use, whatever the order of static initialisation.
XP::CMutex& CIicCommunicator::IicMutex() {
  static XP::CMutex mutex("Iic");
  return mutex;
}

CIicCommunicator* CIicCommunicator::Instance(unsigned short adapter) {
  XP::CMutexLock lock(IicMutex());
  if (adapter > 1) {
    log4cpp::Category::getInstance("kestrel.IicCommunicator")
        .error("Instance: no I2C adapter %d (only 0 and 1)", adapter);
    return nullptr;
  }
  // The 8-bit use count would wrap to 0 and the next release would free an object that
  // 255 holders still use.
  if (instanceCount[adapter] == UCHAR_MAX) {
    log4cpp::Category::getInstance("kestrel.IicCommunicator")
        .error("Instance: adapter %d already has %d users", adapter, UCHAR_MAX);
    return nullptr;
  }
  // The object is made and counted even if its device cannot be opened. A non-null result
  // therefore does not prove that the bus works; transfers then fail on the handle -1.
  if (!p_Instance[adapter]) p_Instance[adapter] = new CIicCommunicator(adapter);
  ++instanceCount[adapter];
  return p_Instance[adapter];
}

// Must be called once for each successful Instance(). The result is 0 in every case and tells the
// caller nothing.
int CIicCommunicator::ReleaseInstance(unsigned short adapter) {
  XP::CMutexLock lock(IicMutex());
  // Without the test for zero, a surplus release would wrap the count from 0 to 255.
  if (adapter > 1 || instanceCount[adapter] == 0) return 0;
  if (--instanceCount[adapter] == 0) {
    // Still under the mutex, so no Instance() call can pick up the object while it is being
    // deleted.
    delete p_Instance[adapter];
    p_Instance[adapter] = nullptr;
  }
  return 0;
}

CIicCommunicator::CIicCommunicator(unsigned short adapter)
    : m_Log(log4cpp::Category::getInstance("kestrel.IicCommunicator")),
      m_IicHandle(-1),
      m_Adapter(adapter),
      m_Io(BoardIo::I2c()) {
  m_IicHandle = OpenIICConnection(adapter);
  m_Log.debug("CIicCommunicator created for adapter:%d, m_IicHandle:%d", adapter, m_IicHandle);
}

CIicCommunicator::~CIicCommunicator() {
  if (m_IicHandle >= 0) m_Io.Close(m_IicHandle);
  m_Log.debug("CIicCommunicator destroyed.");
}

// Only opens and returns a descriptor; it does not store it in m_IicHandle. The constructor does
// that, and any other caller owns the result and must close it.
int CIicCommunicator::OpenIICConnection(unsigned short adapter) const {
  std::string path = DevicePath(adapter);
  int handle = m_Io.Open(SysEnv::Path(path));
  if (handle < 0) {
    m_Log.error("OpenIICConnection: Error opening %s.", path.c_str());
    return -1;
  }
  m_Log.debug("CIicCommunicator: Device %s Opened. File:%d", path.c_str(), handle);
  return handle;
}

// Returns -2 if the old descriptor does not close, in which case m_IicHandle is left as it was,
// and -1 if the device does not reopen. Other threads must not be transferring meanwhile, since
// the handle is replaced without the mutex.
int CIicCommunicator::RestartIICConnection(unsigned short adapter) {
  if (m_Io.Close(m_IicHandle) != 0) {
    m_Log.debug("CIicCommunicator: Device %s Close Failed. File:%d", DevicePath(m_Adapter).c_str(), m_IicHandle);
    return -2;
  }
  std::string path = DevicePath(adapter);
  m_IicHandle = m_Io.Open(SysEnv::Path(path));
  if (m_IicHandle < 0) {
    m_IicHandle = -1;
    m_Log.error("RestartIicConnection: Error opening %s.", path.c_str());
    return -1;
  }
  return 0;
}

// Takes the same mutex as the transfers, so holding it keeps other threads off both adapters until
// Unlock().
void CIicCommunicator::Lock() { IicMutex().Lock(); }

void CIicCommunicator::Unlock() { IicMutex().Unlock(); }

// Returns the number of bytes written, which may be less than length, so callers have to compare
// the two.
long CIicCommunicator::IicMasterSend(unsigned char address, const unsigned char* data, long length) {
  XP::CMutexLock lock(IicMutex());
  // The address belongs to the descriptor, not to the single write. It has to be set under the
  // same lock as the transfer, or another thread could redirect the data to its own device.
  if (m_Io.Ioctl(m_IicHandle, I2C_SLAVE, address) < 0) {
    m_Log.error("%s, ioctl failed, errno: %s, m_IicHandle: %x, address: %x", "IicMasterSend", std::strerror(errno),
                m_IicHandle, address);
    return -1;
  }
  // A negative length counts as a failed write; cast to size_t it would become a huge count.
  ssize_t n = length < 0 ? -1 : m_Io.Write(m_IicHandle, data, static_cast<size_t>(length));
  if (n < 0) {
    m_Log.error("%s, write failed, errno: %s, m_IicHandle: %x, address: %x", "IicMasterSend", std::strerror(errno),
                m_IicHandle, address);
    return -1;
  }
  return static_cast<long>(n);
}

long CIicCommunicator::IicMasterRecv(unsigned char address, unsigned char* data, long length) {
  XP::CMutexLock lock(IicMutex());
  if (m_Io.Ioctl(m_IicHandle, I2C_SLAVE, address) < 0) {
    m_Log.error("%s, ioctl failed, errno: %s, m_IicHandle: %x, address: %x", "IicMasterRecv", std::strerror(errno),
                m_IicHandle, address);
    return -1;
  }
  ssize_t n = length < 0 ? -1 : m_Io.Read(m_IicHandle, data, static_cast<size_t>(length));
  if (n < 0) {
    m_Log.error("%s, read failed, errno: %s, m_IicHandle: %x, address: %x", "IicMasterRecv", std::strerror(errno),
                m_IicHandle, address);
    return -1;
  }
  return static_cast<long>(n);
}

bool CIicCommunicator::SetAddress(unsigned char address) {
  if (m_Io.Ioctl(m_IicHandle, I2C_SLAVE, address) >= 0) return true;
  // Saved first because the calls that follow may change errno.
  int err = errno;
  m_Log.error("Couldn't set address (errno=%u, %s)", static_cast<unsigned>(err), std::strerror(err));
  return false;
}

// Sets the address once, then runs the transfer and repeats it at once if the result is negative.
// The second result is final, and the lock is held across both. A write that reached the device
// but was reported as failed is sent again, so a command should tolerate repetition. If the
// address cannot be set, nothing is transferred and the result is -1.
template <typename Transfer>
int CIicCommunicator::TwoAttempts(unsigned char address, Transfer transfer) {
  XP::CMutexLock lock(IicMutex());
  if (!SetAddress(address)) return -1;
  int result = transfer();
  if (result < 0) result = transfer();
  return result;
}

// Returns the byte as 0 to 255, so a negative result cannot be mistaken for data.
int CIicCommunicator::IicSmbusReadByte(unsigned char address) {
  return TwoAttempts(address, [&] { return m_Io.SmbusReadByte(m_IicHandle); });
}

int CIicCommunicator::IicSmbusWriteByte(unsigned char address, unsigned char value) {
  return TwoAttempts(address, [&] { return m_Io.SmbusWriteByte(m_IicHandle, value); });
}

int CIicCommunicator::IicSmbusReadByteData(unsigned char address, unsigned char command) {
  return TwoAttempts(address, [&] { return m_Io.SmbusReadByteData(m_IicHandle, command); });
}

int CIicCommunicator::IicSmbusWriteByteData(unsigned char address, unsigned char command, unsigned char value) {
  return TwoAttempts(address, [&] { return m_Io.SmbusWriteByteData(m_IicHandle, command, value); });
}

int CIicCommunicator::IicSmbusReadWordData(unsigned char address, unsigned char command) {
  return TwoAttempts(address, [&] { return m_Io.SmbusReadWordData(m_IicHandle, command); });
}

int CIicCommunicator::IicSmbusWriteWordData(unsigned char address, unsigned char command, unsigned short value) {
  return TwoAttempts(address, [&] { return m_Io.SmbusWriteWordData(m_IicHandle, command, value); });
}

// The device chooses the length, so buffer must hold 32 bytes, the SMBus block limit. Returns the
// count received.
int CIicCommunicator::IicSmbusReadBlockData(unsigned char address, unsigned char command, unsigned char* buffer) {
  return TwoAttempts(address, [&] { return m_Io.SmbusReadBlockData(m_IicHandle, command, buffer); });
}

int CIicCommunicator::IicSmbusWriteBlockData(unsigned char address, unsigned char command, unsigned char length,
                                             const unsigned char* data) {
  return TwoAttempts(address, [&] { return m_Io.SmbusWriteBlockData(m_IicHandle, command, length, data); });
}

// Here the caller chooses the length, unlike in IicSmbusReadBlockData(); i2c-tools limits it to 32
// bytes.
int CIicCommunicator::IicSmbusReadIicBlockData(unsigned char address, unsigned char command, unsigned char length,
                                               unsigned char* buffer) {
  return TwoAttempts(address, [&] { return m_Io.SmbusReadI2cBlockData(m_IicHandle, command, length, buffer); });
}

int CIicCommunicator::IicSmbusWriteIicBlockData(unsigned char address, unsigned char command, unsigned char length,
                                                const unsigned char* data) {
  // The first byte is looked at only when there is one; an empty or null block logs 0.
  m_Log.debug("Command:0x%X\n Length:0x%X\n FirstValue:0x%x", command, length, length && data ? data[0] : 0);
  return TwoAttempts(address, [&] { return m_Io.SmbusWriteI2cBlockData(m_IicHandle, command, length, data); });
}

int CIicCommunicator::IicSmbusProcessCall(unsigned char, unsigned char, unsigned short) const { return -1; }
