// The simulated board's device mapping: the hardware library's seams answered by the
// device models of sim/board. Errors come back as the system would give them (-1 and
// errno, or a negative errno from the SMBus functions).
#include "simboardio/SimulatedDevices.h"

#include "CFile.h"
#include "CMappedMem.h"
#include "simboard/CcInserter.h"
#include "simboard/Ddr.h"
#include "simboard/FpgaWindow.h"
#include "simboard/Gpio.h"
#include "simboard/Gs2971Model.h"
#include "simboard/I2cBus.h"
#include "simboard/InputSwitch.h"
#include "simboard/MdioController.h"
#include "simboard/Mxl692Model.h"
#include "simboard/SdiClock.h"
#include "simboard/MoipRxBlock.h"
#include "simboard/OutputCopyLatch.h"
#include "simboard/TsInput.h"
#include "sysenv/SysPath.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace SimBoardIo {

using namespace BoardIo;

namespace {

// The request codes of the register device's first space: read, then write.
constexpr unsigned int kReadRequest = 0x80046401;
constexpr unsigned int kWriteRequest = 0x40046400;

// The register window, but the stream input's registers (table capture, PID monitor) go
// to the board's input model, the input stage's switch and monitors and the media-over-IP
// receive ports' status to theirs: their registers move by themselves.
class SimulatedFpgaDevice : public IFpgaDevice {
 public:
  // The window has to open first, because the models below are built on it; when it fails, none of
  // them is made.
  bool Open(const std::string& path) override {
    if (!m_Window.Open(path)) return false;
    m_Input = SimBoard::TsInput::ForRoot();
    m_Switch.reset(new SimBoard::InputSwitch(m_Window, SysEnv::Root()));
    m_Gs2971.reset(new SimBoard::Gs2971Model(m_Window, SysEnv::Root()));
    m_MoipRx.reset(new SimBoard::MoipRxBlock(m_Window, SysEnv::Root()));
    m_Copy.reset(new SimBoard::OutputCopyLatch(m_Window, SysEnv::Root()));
    return true;
  }
  bool IsOpen() const override { return m_Window.IsOpen(); }
  // The record is two 32-bit words: the register, then the value, which a read fills in and a
  // write supplies. Models that own a register are asked before the window, so their live values
  // win over what the window stores. Failure is false with errno set.
  bool Control(unsigned int request, void* record) override {
    uint32_t* words = static_cast<uint32_t*>(record);
    bool ok = false;
    // A null record is refused here together with a closed device, before words is first read
    // through.
    if (!m_Window.IsOpen() || !record) {
      errno = EBADF;
      return false;
    }
    if (m_Switch && SimBoard::InputSwitch::IsRegister(words[0]) &&
        (request == kReadRequest || request == kWriteRequest)) {
      if (request == kReadRequest)
        words[1] = m_Switch->Read(words[0]);
      else
        m_Switch->Write(words[0], words[1]);
      return true;
    }
    // Only reads are answered by this model; a write to one of its registers goes on to the chain
    // below.
    if (m_Gs2971 && SimBoard::Gs2971Model::IsRegister(words[0]) && request == kReadRequest) {
      words[1] = m_Gs2971->Read(words[0]);
      return true;
    }
    if (m_MoipRx && SimBoard::MoipRxBlock::IsRegister(words[0]) &&
        (request == kReadRequest || request == kWriteRequest)) {
      if (request == kReadRequest)
        words[1] = m_MoipRx->Read(words[0]);
      else
        m_MoipRx->Write(words[0], words[1]);
      return true;
    }
    if (m_Input && SimBoard::TsInput::IsRegister(words[0]) && (request == kReadRequest || request == kWriteRequest)) {
      if (request == kReadRequest)
        words[1] = m_Input->Read(words[0]);
      else
        m_Input->Write(words[0], words[1]);
      return true;
    }
    // The SDI block measures the reference clock; writes to it land in the window unread.
    if (request == kReadRequest && SimBoard::SdiClockRegister::IsRegister(words[0])) {
      words[1] = SimBoard::SdiClockRegister::Read();
      return true;
    }
    // The output copy's entry latches on its strobe's edge, before the window takes it.
    if (m_Copy && request == kWriteRequest) m_Copy->BeforeWrite(words[0], words[1]);
    // What no model has claimed goes to the window. A write to a Gs2971Model register succeeds but
    // is dropped, so it cannot change the window. Any other request code leaves ok false and ends
    // as EINVAL.
    if (request == kReadRequest)
      ok = m_Window.Read(words[0], words[1]);
    else if (request == kWriteRequest && !SimBoard::Gs2971Model::IsRegister(words[0]))
      ok = m_Window.Write(words[0], words[1]);
    else if (request == kWriteRequest)
      ok = true;
    // The demodulator's reset line: the chip model sees the edge.
    if (ok && request == kWriteRequest && words[0] == SimBoard::Mxl692Model::kResetRegister)
      SimBoard::I2cBus::Get(0).NotifyFpgaWrite(words[0], words[1]);
    if (!ok) errno = EINVAL;  // the second space and registers beyond the window
    return ok;
  }
  // The models built on the window go before the window closes. m_Input is shared, so resetting it
  // gives up this device's hold only.
  void Close() override {
    m_Switch.reset();
    m_Gs2971.reset();
    m_MoipRx.reset();
    m_Copy.reset();
    m_Window.Close();
    m_Input.reset();
  }

 private:
  // Declared first so that it is destroyed last, after the models that were given a reference to
  // it.
  SimBoard::FpgaWindow m_Window;
  std::shared_ptr<SimBoard::TsInput> m_Input;
  std::unique_ptr<SimBoard::InputSwitch> m_Switch;
  std::unique_ptr<SimBoard::Gs2971Model> m_Gs2971;
  std::unique_ptr<SimBoard::MoipRxBlock> m_MoipRx;
  std::unique_ptr<SimBoard::OutputCopyLatch> m_Copy;
};

// The Ethernet controllers' blocks from their models, the FPGA's DDR memory from its
// shared file, anonymous windows from memory.
class SimulatedMemWindow : public IMemWindow {
 public:
  bool MapAnonymous(unsigned int size) override {
    return m_Map.MapMemory(size, XP::CFile::ACCESS_READ_WRITE);
  }
  // The device node itself is never mapped, but it must exist and be readable and writable, as a
  // real mapping would need. The address then decides between the DDR file and an Ethernet
  // controller's block; an address that is neither fails.
  bool MapPhysical(const std::string& devicePath, unsigned int address, unsigned int size) override {
    if (::access(devicePath.c_str(), R_OK | W_OK) != 0) return false;
    if (SimBoard::DdrMemory::Holds(address, size)) return m_Ddr.Open(address, size);
    SimBoard::MdioController* c = SimBoard::MdioController::AtAddress(address);
    // A controller's window may be smaller than its block but not empty or larger.
    if (!c || size == 0 || size > SimBoard::MdioController::kBlockSize) return false;
    m_Controller = c;
    m_Size = size;
    return true;
  }
  // One of three backings serves the object, and the accessors ask in the same order: controller,
  // DDR, anonymous memory. A new backing has to be added to each of them.
  bool IsMapped() const override { return m_Controller || m_Ddr.IsOpen() || m_Map.IsValid(); }
  unsigned int Size() const override {
    if (m_Controller) return m_Size;
    if (m_Ddr.IsOpen()) return m_Ddr.Size();
    return m_Map.IsValid() ? m_Map.GetSize() : 0;
  }
  uint32_t Load(unsigned int offset) override {
    if (m_Controller) return m_Controller->Read(offset);
    if (m_Ddr.IsOpen()) return m_Ddr.Load(offset);
    uint32_t v;
    // The offset counts bytes, not words, and memcpy lets it be unaligned.
    std::memcpy(&v, static_cast<char*>(m_Map.GetPointer()) + offset, 4);
    return v;
  }
  void Store(unsigned int offset, uint32_t value) override {
    if (m_Controller)
      m_Controller->Write(offset, value);
    else if (m_Ddr.IsOpen())
      m_Ddr.Store(offset, value);
    else
      std::memcpy(static_cast<char*>(m_Map.GetPointer()) + offset, &value, 4);
  }
  // A controller's registers are computed by its model and have no memory to point at, so callers
  // that get null must go through Load and Store.
  uint32_t* Words() override {
    if (m_Controller) return nullptr;
    if (m_Ddr.IsOpen()) return m_Ddr.Words();
    return m_Map.IsValid() ? static_cast<uint32_t*>(m_Map.GetPointer()) : nullptr;
  }
  void Unmap() override {
    m_Controller = nullptr;
    m_Ddr.Close();
    m_Map.Unmap();
  }

 private:
  // Borrowed from MdioController::AtAddress and not deleted here; Unmap just forgets it.
  SimBoard::MdioController* m_Controller = nullptr;
  unsigned int m_Size = 0;
  SimBoard::DdrMemory m_Ddr;
  XP::CMappedMem m_Map;
};

// Sets errno and yields -1 in one expression, so the calls below can return a failure the way a
// system call does.
int Fail(int err) {
  errno = err;
  return -1;
}

// Descriptors are real descriptors of the bus nodes under the root; the table says which
// bus each one reaches and which address it has claimed (as the kernel keeps per file).
class SimulatedI2cDevice : public II2cDevice {
 public:
  int Open(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    int bus = -1;
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // One to three digits after "i2c-" give the bus, so "i2c-12" is bus 12. The length limit also
    // keeps std::stoi within range. A file of another name still opens, but with bus -1, and later
    // transfers on it are refused.
    if (name.compare(0, 4, "i2c-") == 0 && name.size() > 4 && name.size() < 8 &&
        name.find_first_not_of("0123456789", 4) == std::string::npos)
      bus = std::stoi(name.substr(4));
    std::lock_guard<std::mutex> guard(m_Mutex);
    // Plain assignment replaces any entry left under this number, since the system reuses
    // descriptor numbers. The address stays 0 until one is claimed.
    m_Files[fd] = {bus, 0};
    return fd;
  }
  int Close(int fd) override {
    {
      // The entry goes before the descriptor is closed. In the other order another thread could
      // open a file, be given the same number and have its new entry erased here.
      std::lock_guard<std::mutex> guard(m_Mutex);
      m_Files.erase(fd);
    }
    return ::close(fd);
  }
  int Ioctl(int fd, unsigned long request, unsigned long arg) override {
    // Works on a copy of the table entry, so m_Mutex is not held during the transfer and a slow
    // one does not block other descriptors.
    File file;
    if (!Lookup(fd, file)) return Fail(EBADF);
    if (file.bus < 0) return Fail(ENOTTY);
    SimBoard::I2cBus& bus = SimBoard::I2cBus::Get(file.bus);
    switch (request) {
      case I2C_SLAVE:
      case I2C_SLAVE_FORCE:
        if (arg > 0x7F) return Fail(EINVAL);
        // As in the kernel, I2C_SLAVE refuses an address a driver has bound, while I2C_SLAVE_FORCE
        // claims it regardless. Addresses are 7 bits, so 0x7F is the highest.
        if (request == I2C_SLAVE && bus.IsBound(static_cast<uint16_t>(arg))) return Fail(EBUSY);
        SetAddress(fd, static_cast<uint16_t>(arg));
        return 0;
      case I2C_RDWR: {
        auto* rdwr = reinterpret_cast<i2c_rdwr_ioctl_data*>(arg);
        if (!rdwr || !rdwr->msgs || rdwr->nmsgs == 0 || rdwr->nmsgs > I2C_RDWR_IOCTL_MAX_MSGS)
          return Fail(EINVAL);
        std::vector<SimBoard::I2cMessage> msgs;
        for (unsigned i = 0; i < rdwr->nmsgs; ++i) {
          const i2c_msg& m = rdwr->msgs[i];
          // The caller's buffer pointers are passed along, with the read flag giving each message
          // its direction.
          msgs.push_back({m.addr, (m.flags & I2C_M_RD) != 0, m.buf, m.len});
        }
        int rc = bus.Transfer(msgs.data(), msgs.size());
        // Success returns the number of messages, as the kernel does, and a negative bus result
        // becomes errno.
        return rc < 0 ? Fail(-rc) : static_cast<int>(rdwr->nmsgs);
      }
      case I2C_SMBUS: {
        auto* s = reinterpret_cast<i2c_smbus_ioctl_data*>(arg);
        if (!s) return Fail(EINVAL);
        // Unlike I2C_RDWR, whose messages carry their own addresses, an SMBus request uses the
        // address claimed earlier on this descriptor.
        int rc = bus.Smbus(file.address, static_cast<char>(s->read_write), s->command,
                           static_cast<int>(s->size), s->data);
        return rc < 0 ? Fail(-rc) : 0;
      }
      default:
        return Fail(ENOTTY);
    }
  }
  ssize_t Read(int fd, void* data, size_t length) override { return Plain(fd, data, length, true); }
  ssize_t Write(int fd, const void* data, size_t length) override {
    // A bus message has one pointer type for both directions, hence the cast; the false marks the
    // message as a send.
    return Plain(fd, const_cast<void*>(data), length, false);
  }

  // The SMBus functions as i2c-tools makes them: one I2C_SMBUS request each.
  int32_t SmbusReadByte(int fd) override {
    i2c_smbus_data d;
    int32_t rc = Access(fd, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &d);
    // The byte is 0 to 255, so a negative result can only be an error.
    return rc < 0 ? rc : d.byte;
  }
  int32_t SmbusWriteByte(int fd, uint8_t v) override {
    // A send-byte has no data part: the value itself travels in the command field.
    return Access(fd, I2C_SMBUS_WRITE, v, I2C_SMBUS_BYTE, nullptr);
  }
  int32_t SmbusReadByteData(int fd, uint8_t c) override {
    i2c_smbus_data d;
    int32_t rc = Access(fd, I2C_SMBUS_READ, c, I2C_SMBUS_BYTE_DATA, &d);
    return rc < 0 ? rc : d.byte;
  }
  int32_t SmbusWriteByteData(int fd, uint8_t c, uint8_t v) override {
    i2c_smbus_data d;
    d.byte = v;
    return Access(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_BYTE_DATA, &d);
  }
  int32_t SmbusReadWordData(int fd, uint8_t c) override {
    i2c_smbus_data d;
    int32_t rc = Access(fd, I2C_SMBUS_READ, c, I2C_SMBUS_WORD_DATA, &d);
    return rc < 0 ? rc : d.word;
  }
  int32_t SmbusWriteWordData(int fd, uint8_t c, uint16_t v) override {
    i2c_smbus_data d;
    d.word = v;
    return Access(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_WORD_DATA, &d);
  }
  int32_t SmbusReadBlockData(int fd, uint8_t c, uint8_t* values) override {
    i2c_smbus_data d;
    int32_t rc = Access(fd, I2C_SMBUS_READ, c, I2C_SMBUS_BLOCK_DATA, &d);
    if (rc < 0) return rc;
    // The first byte of the block is the count, and the data follows it. The device chooses the
    // count, so values needs room for a full block of 32 bytes.
    std::memcpy(values, d.block + 1, d.block[0]);
    return d.block[0];
  }
  int32_t SmbusWriteBlockData(int fd, uint8_t c, uint8_t n, const uint8_t* values) override {
    i2c_smbus_data d;
    // The block has room for 32 data bytes behind its count, so a longer request is cut to that
    // before the copy.
    if (n > I2C_SMBUS_BLOCK_MAX) n = I2C_SMBUS_BLOCK_MAX;
    d.block[0] = n;
    std::memcpy(d.block + 1, values, n);
    return Access(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_BLOCK_DATA, &d);
  }
  int32_t SmbusReadI2cBlockData(int fd, uint8_t c, uint8_t n, uint8_t* values) override {
    i2c_smbus_data d;
    if (n > I2C_SMBUS_BLOCK_MAX) n = I2C_SMBUS_BLOCK_MAX;
    // Here the count goes in as the length wanted and is read back after the transfer as the
    // length received.
    d.block[0] = n;
    int32_t rc = Access(fd, I2C_SMBUS_READ, c, I2C_SMBUS_I2C_BLOCK_DATA, &d);
    if (rc < 0) return rc;
    std::memcpy(values, d.block + 1, d.block[0]);
    return d.block[0];
  }
  // Prepared like the SMBus block write, but this request type does not put the count byte on the
  // wire, which suits chips that expect only data after the command.
  int32_t SmbusWriteI2cBlockData(int fd, uint8_t c, uint8_t n, const uint8_t* values) override {
    i2c_smbus_data d;
    if (n > I2C_SMBUS_BLOCK_MAX) n = I2C_SMBUS_BLOCK_MAX;
    d.block[0] = n;
    std::memcpy(d.block + 1, values, n);
    return Access(fd, I2C_SMBUS_WRITE, c, I2C_SMBUS_I2C_BLOCK_DATA, &d);
  }

 private:
  // What the table keeps for each open descriptor; bus is -1 when the file name was not that of a
  // bus node.
  struct File {
    int bus;
    uint16_t address;
  };

  bool Lookup(int fd, File& file) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_Files.find(fd);
    if (it == m_Files.end()) return false;
    file = it->second;
    return true;
  }
  void SetAddress(int fd, uint16_t address) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    auto it = m_Files.find(fd);
    // The descriptor may have been closed since Lookup; then the address is dropped and no new
    // entry appears.
    if (it != m_Files.end()) it->second.address = address;
  }
  // Packs the arguments as the I2C_SMBUS request expects and sends them through Ioctl, so these
  // functions share its checks. The -1 with errno turns into the negative errno that SMBus callers
  // expect.
  int32_t Access(int fd, char rw, uint8_t command, int size, i2c_smbus_data* data) {
    i2c_smbus_ioctl_data args;
    args.read_write = static_cast<uint8_t>(rw);
    args.command = command;
    args.size = static_cast<uint32_t>(size);
    args.data = data;
    return Ioctl(fd, I2C_SMBUS, reinterpret_cast<unsigned long>(&args)) < 0 ? -errno : 0;
  }
  // A plain read or write is one master receive or send at the claimed address.
  ssize_t Plain(int fd, void* data, size_t length, bool read) {
    File file;
    if (!Lookup(fd, file)) return Fail(EBADF);
    // The 8192 limit also ensures that the length fits the message's 16-bit field.
    if (file.bus < 0 || length > 8192) return Fail(EINVAL);
    SimBoard::I2cMessage m = {file.address, read, static_cast<uint8_t*>(data), static_cast<uint16_t>(length)};
    int rc = SimBoard::I2cBus::Get(file.bus).Transfer(&m, 1);
    return rc < 0 ? Fail(-rc) : static_cast<ssize_t>(length);
  }

  std::mutex m_Mutex;  // guards m_Files
  std::map<int, File> m_Files;
};

// Pins are real files opened under real descriptors. The path of each one is remembered because a
// write has to know whether it hits a control file, which the GPIO model handles, or an ordinary
// one.
class SimulatedGpioFiles : public IGpioFiles {
 public:
  int Open(const std::string& path, int flags) override {
    // Without the create and truncate flags, opening a pin that is not there fails, as it would in
    // sysfs, and opening one that is there keeps its contents.
    int fd = ::open(path.c_str(), (flags & ~(O_CREAT | O_TRUNC)) | O_CLOEXEC);
    if (fd < 0) return -1;
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Paths[fd] = path;
    return fd;
  }
  int Close(int fd) override {
    {
      std::lock_guard<std::mutex> guard(m_Mutex);
      // Forgotten before the close, for the same reason as in the I2C table: the number may be
      // reused at once.
      m_Paths.erase(fd);
    }
    return ::close(fd);
  }
  ssize_t Read(int fd, void* data, size_t length) override { return ::read(fd, data, length); }
  ssize_t Write(int fd, const void* data, size_t length) override {
    // The path is copied out so the lock is released before the file or the model is written.
    std::string path;
    {
      std::lock_guard<std::mutex> guard(m_Mutex);
      auto it = m_Paths.find(fd);
      if (it == m_Paths.end()) return Fail(EBADF);
      path = it->second;
    }
    // The model returns a byte count or a negative errno; the latter is turned into -1 and errno
    // to match ::write.
    if (!SimBoard::Gpio::IsControlFile(path)) return ::write(fd, data, length);
    long rc = SimBoard::Gpio::Write(path, data, length);
    return rc < 0 ? Fail(static_cast<int>(-rc)) : rc;
  }
  bool IsDirectory(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

 private:
  std::mutex m_Mutex;  // guards m_Paths
  std::map<int, std::string> m_Paths;
};

// The caption driver: the board's caption inserter model in this process; the descriptor
// stands for the device node.
class SimulatedCcDevice : public ICcDevice {
 public:
  ~SimulatedCcDevice() override { Close(); }
  int Open(const std::string&) override {
    // Opening again first releases the previous model and descriptor, so neither leaks.
    Close();
    if (!m_Model.Open()) {
      errno = ENOENT;
      return -1;
    }
    // Requests go to the model, not to this descriptor; /dev/null supplies a real number that no
    // other open file in the process shares.
    m_Fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    return m_Fd;
  }
  bool Request(unsigned long request, void* payload) override {
    if (m_Fd < 0) {
      errno = EBADF;
      return false;
    }
    return m_Model.Request(request, payload);
  }
  void Close() override {
    m_Model.Close();
    // Guarded so that closing twice, or closing and then destroying, does not close a number that
    // may by then belong to another file.
    if (m_Fd >= 0) ::close(m_Fd);
    m_Fd = -1;
  }

 private:
  SimBoard::CcInserter m_Model;
  int m_Fd = -1;
};

// Ties the simulated devices together. The New functions give the caller a fresh object to own,
// with its own state, while I2c and Gpio return one object each for all callers, which is why
// those two guard their tables with a mutex.
class SimulatedMapping : public IDeviceMapping {
 public:
  std::unique_ptr<ICcDevice> NewCcDevice() override { return std::unique_ptr<ICcDevice>(new SimulatedCcDevice); }
  std::unique_ptr<IFpgaDevice> NewFpgaDevice() override { return std::unique_ptr<IFpgaDevice>(new SimulatedFpgaDevice); }
  std::unique_ptr<IMemWindow> NewMemWindow() override { return std::unique_ptr<IMemWindow>(new SimulatedMemWindow); }
  II2cDevice& I2c() override { return m_I2c; }
  IGpioFiles& Gpio() override { return m_Gpio; }

 private:
  SimulatedI2cDevice m_I2c;
  SimulatedGpioFiles m_Gpio;
};

}  // namespace

BoardIo::IDeviceMapping& Mapping() {
  // Built on the first call, which C++ makes thread-safe, so it also works when called during
  // static initialisation of another source file.
  static SimulatedMapping mapping;
  return mapping;
}

}  // namespace SimBoardIo
