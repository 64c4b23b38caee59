// The unit's device mapping: system calls, libdunlin's file and mapping classes, and the
// SMBus functions of i2c-tools.
#include "BoardIo.h"

#include "CFile.h"
#include "CMappedMem.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <i2c/smbus.h>
}

namespace BoardIo {

namespace {

// Implements the device interfaces with direct calls to the operating system, so that the board
// classes above them keep the logic and this layer keeps almost none. SystemMapping() gives out
// one process-wide mapping object; from it callers get a new FPGA device, memory window or caption
// device on each request, but references to the same I2C and GPIO objects. Those two hold no state
// and work on descriptors the caller opens and closes, while the others own their file or mapping.
class SystemFpgaDevice : public IFpgaDevice {
 public:
  bool Open(const std::string& path) override {
    return m_File.Open(path, XP::CFile::READ_WRITE, XP::CFile::ACCESS_READ_WRITE, false);
  }
  bool IsOpen() const override { return m_File.IsValid(); }
  bool Control(unsigned int request, void* record) override { return m_File.IoControl(request, record); }
  void Close() override { m_File.Close(); }

 private:
  XP::CFile m_File;
};

// A window of 32-bit words over either plain memory or a range of a device file. Map it first:
// Load() and Store() check neither that a mapping exists nor that the offset lies inside it.
class SystemMemWindow : public IMemWindow {
 public:
  bool MapAnonymous(unsigned int size) override {
    return m_Map.MapMemory(size, XP::CFile::ACCESS_READ_WRITE);
  }
  // Opens the device file, then maps it; false can come from either step. MapFile() takes the size
  // before the address, the reverse of this method's order.
  bool MapPhysical(const std::string& devicePath, unsigned int address, unsigned int size) override {
    if (!m_File.Open(devicePath, XP::CFile::READ_WRITE, XP::CFile::ACCESS_READ_WRITE, true)) return false;
    return m_Map.MapFile(m_File, size, address);
  }
  bool IsMapped() const override { return m_Map.IsValid(); }
  unsigned int Size() const override { return m_Map.IsValid() ? m_Map.GetSize() : 0; }
  // The offset counts bytes, whereas Words() is indexed by word: Load(8) reads the same place as
  // Words()[2]. The volatile access keeps the compiler from dropping, merging or caching register
  // reads, so polling a changing register works.
  uint32_t Load(unsigned int offset) override {
    return *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(m_Map.GetPointer()) + offset);
  }
  void Store(unsigned int offset, uint32_t value) override {
    *reinterpret_cast<volatile uint32_t*>(static_cast<char*>(m_Map.GetPointer()) + offset) = value;
  }
  uint32_t* Words() override { return m_Map.IsValid() ? static_cast<uint32_t*>(m_Map.GetPointer()) : nullptr; }
  void Unmap() override {
    m_Map.Unmap();
    m_File.Close();
  }

 private:
  XP::CFile m_File;
  XP::CMappedMem m_Map;
};

// Passes calls straight through with the results of the system and of i2c-tools, negative meaning
// failure. The SMBus calls carry no device address: they go to the one last set on the descriptor
// with ioctl I2C_SLAVE. O_CLOEXEC keeps descriptors out of programs started by exec.
class SystemI2cDevice : public II2cDevice {
 public:
  int Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
  int Close(int fd) override { return ::close(fd); }
  int Ioctl(int fd, unsigned long request, unsigned long arg) override { return ::ioctl(fd, request, arg); }
  ssize_t Read(int fd, void* data, size_t length) override { return ::read(fd, data, length); }
  ssize_t Write(int fd, const void* data, size_t length) override { return ::write(fd, data, length); }
  int32_t SmbusReadByte(int fd) override { return i2c_smbus_read_byte(fd); }
  int32_t SmbusWriteByte(int fd, uint8_t v) override { return i2c_smbus_write_byte(fd, v); }
  int32_t SmbusReadByteData(int fd, uint8_t c) override { return i2c_smbus_read_byte_data(fd, c); }
  int32_t SmbusWriteByteData(int fd, uint8_t c, uint8_t v) override {
    return i2c_smbus_write_byte_data(fd, c, v);
  }
  int32_t SmbusReadWordData(int fd, uint8_t c) override { return i2c_smbus_read_word_data(fd, c); }
  int32_t SmbusWriteWordData(int fd, uint8_t c, uint16_t v) override {
    return i2c_smbus_write_word_data(fd, c, v);
  }
  // The device decides how many bytes come back, so values needs room for the SMBus maximum of 32;
  // the result is the count received.
  int32_t SmbusReadBlockData(int fd, uint8_t c, uint8_t* values) override {
    return i2c_smbus_read_block_data(fd, c, values);
  }
  int32_t SmbusWriteBlockData(int fd, uint8_t c, uint8_t n, const uint8_t* values) override {
    return i2c_smbus_write_block_data(fd, c, n, values);
  }
  int32_t SmbusReadI2cBlockData(int fd, uint8_t c, uint8_t n, uint8_t* values) override {
    return i2c_smbus_read_i2c_block_data(fd, c, n, values);
  }
  int32_t SmbusWriteI2cBlockData(int fd, uint8_t c, uint8_t n, const uint8_t* values) override {
    return i2c_smbus_write_i2c_block_data(fd, c, n, values);
  }
};

class SystemGpioFiles : public IGpioFiles {
 public:
  // The caller picks the access mode; O_CLOEXEC is added to whatever flags it passes.
  int Open(const std::string& path, int flags) override { return ::open(path.c_str(), flags | O_CLOEXEC); }
  int Close(int fd) override { return ::close(fd); }
  ssize_t Read(int fd, void* data, size_t length) override { return ::read(fd, data, length); }
  ssize_t Write(int fd, const void* data, size_t length) override { return ::write(fd, data, length); }
  // stat() follows symbolic links, so a link to a directory counts as one. A path that does not
  // exist gives false, as does any other stat() error.
  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }
};

// Owns at most one descriptor, with -1 standing for closed.
class SystemCcDevice : public ICcDevice {
 public:
  ~SystemCcDevice() override { Close(); }
  int Open(const std::string& path) override {
    // Closing first keeps a second Open() from leaking the earlier descriptor. If the new open
    // fails, the device is left closed.
    Close();
    m_Fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    return m_Fd;
  }
  // False both when the device is not open and when the ioctl fails; errno tells the reason only
  // in the second case.
  bool Request(unsigned long request, void* payload) override {
    return m_Fd >= 0 && ::ioctl(m_Fd, request, payload) >= 0;
  }
  void Close() override {
    if (m_Fd >= 0) ::close(m_Fd);
    // Resetting to -1 makes a repeated Close() harmless, which the destructor relies on; otherwise
    // it could close a number that the process has since reused for another file.
    m_Fd = -1;
  }

 private:
  int m_Fd = -1;
};

// Does not override NewCcDevice(), because the default in the base class already makes the
// system's caption device.
class SystemMappingImpl : public IDeviceMapping {
 public:
  std::unique_ptr<IFpgaDevice> NewFpgaDevice() override { return std::unique_ptr<IFpgaDevice>(new SystemFpgaDevice); }
  std::unique_ptr<IMemWindow> NewMemWindow() override { return std::unique_ptr<IMemWindow>(new SystemMemWindow); }
  II2cDevice& I2c() override { return m_I2c; }
  IGpioFiles& Gpio() override { return m_Gpio; }

 private:
  SystemI2cDevice m_I2c;
  SystemGpioFiles m_Gpio;
};

}  // namespace

IDeviceMapping& SystemMapping() {
  // Built on the first call, which C++ makes thread-safe, so it is ready even for callers that run
  // during static initialisation.
  static SystemMappingImpl mapping;
  return mapping;
}

}  // namespace BoardIo

namespace BoardIo {

// Defined here and not beside the interface because SystemCcDevice is visible only inside this
// source file.
std::unique_ptr<ICcDevice> IDeviceMapping::NewCcDevice() { return std::unique_ptr<ICcDevice>(new SystemCcDevice); }

}  // namespace BoardIo
