// The MxL692 host driver's integration layer: device mutexes, the chip's I2C transfers on
// "/dev/i2c-0" (one I2C_RDWR message per call, through the board's I2C seam, not the
// I2cCommunicator's bus lock: the host driver's device mutex serialises its exchanges),
// sleeps, memory helpers and trace output.
// Threads: any; the state below is changed only by Init and UnInit, which the host driver
// calls from one start-up at a time.
#include "Mxl692Oem.h"

#include "BoardIo.h"
#include "sysenv/SysPath.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <unistd.h>

namespace {

// Gives the MxL692 host driver its Linux services: locking, I2C transfers, sleeping and memory
// helpers. Each device id has a slot with its own mutex and I2C address, while one bus descriptor
// is shared by all ids. MxL_EAGLE_Oem_Init must come first, as it fills the slot and opens the
// bus; until then transfers return MXL_NOT_INITIALIZED and the mutex calls do nothing.
// MxL_EAGLE_Oem_UnInit releases the mutex and closes the bus.
struct OemDevice_t {
  pthread_mutex_t* mutex = nullptr;
  uint32_t address = 0;
  int resetFd = -1;  // a GPIO value file; never opened, so DevReset does nothing
};

OemDevice_t g_Oem[MXL_EAGLE_MAX_NUM_DEVICES];
// A negative value means closed; both the transfers and MxL_EAGLE_Oem_Init test for that.
int g_I2cFd = -1;
int g_DebugFlag = 1;

const char* const kI2cPath = "/dev/i2c-0";

bool ValidId(uint8_t devId) { return devId < MXL_EAGLE_MAX_NUM_DEVICES; }

// Performs one read or write as a single message. The message structures can live on the stack
// because the ioctl finishes with them before it returns.
MXL_STATUS_E Transfer(uint8_t devId, uint8_t* data, uint16_t count, bool read) {
  if (!ValidId(devId) || !data) return MXL_INVALID_PARAMETER;
  if (g_I2cFd < 0) return MXL_NOT_INITIALIZED;
  i2c_msg message;
  // The address goes in without a read/write bit, as i2c_msg expects; the direction is carried by
  // the flags.
  message.addr = static_cast<uint16_t>(g_Oem[devId].address);
  message.flags = read ? I2C_M_RD : 0;
  message.len = count;
  message.buf = data;
  i2c_rdwr_ioctl_data transfer;
  transfer.msgs = &message;
  transfer.nmsgs = 1;
  int rc = BoardIo::I2c().Ioctl(g_I2cFd, I2C_RDWR, reinterpret_cast<unsigned long>(&transfer));
  return rc < 0 ? MXL_FAILURE : MXL_SUCCESS;
}

}  // namespace

// The mutex is recursive, so a thread that already holds it can take it again without deadlocking.
// The caller owns the result and must release it with linuxMutexDelete; null means that creation
// failed.
pthread_mutex_t* linuxMutexCreate() {
  pthread_mutex_t* mutex = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t)));
  if (!mutex) return nullptr;
  pthread_mutexattr_t attr;
  bool ok = pthread_mutexattr_init(&attr) == 0;
  ok = ok && pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 && pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  if (!ok) {
    std::free(mutex);
    return nullptr;
  }
  return mutex;
}

void linuxMutexDelete(pthread_mutex_t* mutex) {
  if (!mutex) return;
  pthread_mutex_destroy(mutex);
  std::free(mutex);
}

int MxlOemI2cDescriptor() { return g_I2cFd; }

void MxlOemSetI2cDescriptor(int fd) { g_I2cFd = fd; }

extern "C" {

// Can be repeated without a release in between: an existing mutex and an open descriptor are kept,
// and only the address is replaced.
MXL_STATUS_E MxL_EAGLE_Oem_Init(uint8_t devId, void* oemData) {
  if (!ValidId(devId)) return MXL_INVALID_PARAMETER;
  OemDevice_t& device = g_Oem[devId];
  if (!device.mutex) {
    device.mutex = linuxMutexCreate();
    if (!device.mutex) return MXL_NOT_INITIALIZED;
  }
  if (!oemData) return MXL_INVALID_PARAMETER;
  std::memcpy(&device.address, oemData, sizeof device.address);
  if (g_I2cFd < 0) g_I2cFd = BoardIo::I2c().Open(SysEnv::Path(kI2cPath));
  return g_I2cFd < 0 ? MXL_NOT_INITIALIZED : MXL_SUCCESS;
}

// The descriptor is shared, so after this no device id can transfer until MxL_EAGLE_Oem_Init opens
// the bus again. The fields are put back to their empty values, which makes a second call
// harmless.
MXL_STATUS_E MxL_EAGLE_Oem_UnInit(uint8_t devId) {
  if (!ValidId(devId)) return MXL_SUCCESS;
  OemDevice_t& device = g_Oem[devId];
  linuxMutexDelete(device.mutex);
  device.mutex = nullptr;
  if (g_I2cFd >= 0) BoardIo::I2c().Close(g_I2cFd);
  g_I2cFd = -1;
  if (device.resetFd >= 0) ::close(device.resetFd);
  device.resetFd = -1;
  return MXL_SUCCESS;
}

MXL_STATUS_E MxL_EAGLE_Oem_I2C_Write(uint8_t devId, uint8_t* data, uint16_t count) {
  return Transfer(devId, data, count, false);
}

MXL_STATUS_E MxL_EAGLE_Oem_I2C_Read(uint8_t devId, uint8_t* data, uint16_t count) {
  return Transfer(devId, data, count, true);
}

MXL_STATUS_E MxL_EAGLE_Oem_DevReset(uint8_t devId) {
  if (!ValidId(devId) || g_Oem[devId].resetFd < 0) return MXL_SUCCESS;
  const int fd = g_Oem[devId].resetFd;
  if (::write(fd, "0", 1) != 1) return MXL_SUCCESS;
  MxL_EAGLE_Oem_SleepInMs(1);
  if (::write(fd, "1", 1) != 1) return MXL_SUCCESS;
  return MXL_SUCCESS;
}

void MxL_EAGLE_Oem_SleepInMs(uint16_t ms) {
  timespec wait;
  // Split because tv_nsec must stay below one second: 1500 ms becomes 1 s and 500000000 ns.
  wait.tv_sec = ms / 1000;
  wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // When a signal interrupts the sleep, nanosleep writes the remaining time back into wait, so the
  // loop sleeps only for what is left.
  while (nanosleep(&wait, &wait) != 0) {
  }
}

MXL_STATUS_E MxL_EAGLE_Oem_MemSet(void* dst, uint8_t value, uint32_t count) {
  std::memset(dst, value, count);
  return MXL_SUCCESS;
}

MXL_STATUS_E MxL_EAGLE_Oem_MemCpy(void* dst, const void* src, uint32_t count) {
  std::memcpy(dst, src, count);
  return MXL_SUCCESS;
}

// Returns without locking when the slot has no mutex. Each successful call needs a matching
// MxL_EAGLE_Oem_MutexRelease from the same thread.
void MxL_EAGLE_Oem_MutexGet(uint8_t devId) {
  if (!ValidId(devId) || !g_Oem[devId].mutex) return;
  if (pthread_mutex_lock(g_Oem[devId].mutex) != 0) std::printf("ERROR: lock failed\n");
}

void MxL_EAGLE_Oem_MutexRelease(uint8_t devId) {
  if (!ValidId(devId) || !g_Oem[devId].mutex) return;
  if (pthread_mutex_unlock(g_Oem[devId].mutex) != 0) std::printf("ERROR: unlock failed\n");
}

void MxL_EAGLE_Oem_Debug_Printf(const char* format, ...) { (void)format; }

void MxL_EAGLE_Oem_Debug_EnableDebugLog(int enable) { g_DebugFlag = enable; }

// The names are indexed by the numeric status, so their order must match MXL_STATUS_E. The
// unsigned conversion turns a negative status into a large index, which gets the fallback text.
const char* MxL_EAGLE_Oem_Debug_StatusToString(MXL_STATUS_E status) {
  static const char* const kNames[] = {"MXL_SUCCESS",         "MXL_FAILURE",           "MXL_INVALID_PARAMETER",
                                       "MXL_NOT_INITIALIZED", "MXL_ALREADY_INITIALIZED", "MXL_NOT_SUPPORTED",
                                       "MXL_NOT_READY",       "MXL_DATA_ERROR"};
  const unsigned index = static_cast<unsigned>(status);
  return index < sizeof kNames / sizeof kNames[0] ? kNames[index] : "FATAL ERROR! INVALID STATUS CODE";
}

}  // extern "C"
