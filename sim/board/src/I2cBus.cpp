// The simulated board's I2C buses.
#include "simboard/I2cBus.h"

#include "simboard/BoardConfig.h"
#include "simboard/It6801Model.h"
#include "simboard/Mxl692Model.h"
#include "simboard/SdiClock.h"
#include "sysenv/SysPath.h"

#include <cerrno>
#include <cstdio>
#include <linux/i2c.h>
#include <sys/stat.h>

namespace SimBoard {

namespace {

// Delivers I2C traffic to chip models held in a map by address. Get builds each bus once from the
// board configuration; Smbus translates a kernel-style request into plain messages, and Transfer
// hands these to the chips, applying injected failures and keeping the journal. A recursive mutex
// guards the bus, because Smbus holds it while calling Transfer. Line and FPGA changes are passed
// to all chips of a bus outside that lock.
std::string ChipPath(int bus, unsigned address) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "/i2c-%d-%02x", bus, address);
  return StateDir() + buf;
}

// Follows the kernel's device naming, with the address as four hex digits: bus 0, address 0x50
// ends in "i2c-0/0-0050".
std::string SysfsDevice(int bus, unsigned address) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "/sys/devices/soc0/amba/e0004000.i2c/i2c-%d/%d-%04x", bus, bus,
                address);
  return SysEnv::Path(buf);
}

}  // namespace

std::string StateDir() { return SysEnv::Path("/sim/board"); }

I2cBus& I2cBus::Get(int bus) {
  static std::mutex lock;
  static std::map<std::pair<std::string, int>, std::unique_ptr<I2cBus>> buses;
  std::lock_guard<std::mutex> guard(lock);
  // The root is part of the key, so a changed root gets its own buses and state files. Entries are
  // never removed, which keeps returned references valid. The constructor runs with this lock
  // held, so nothing it calls may call Get.
  std::unique_ptr<I2cBus>& slot = buses[{SysEnv::Root(), bus}];
  if (!slot) slot.reset(new I2cBus(bus));
  return *slot;
}

// A model name that matches no branch is skipped, leaving its address unanswered. The map is
// filled only here, so chip pointers stay valid as long as the bus does.
I2cBus::I2cBus(int bus) : m_bus(bus) {
  for (const ChipEntry& e : BoardConfig::Load().i2c) {
    if (e.bus != bus) continue;
    uint16_t a = static_cast<uint16_t>(e.address);
    if (e.model == "bm8563") {
      m_chips[a] = std::make_shared<RegisterChip>(ChipPath(bus, a), Bm8563Shape());
    } else if (e.model == "ds1338") {
      m_chips[a] = std::make_shared<RegisterChip>(ChipPath(bus, a), Ds1338Shape());
    } else if (e.model == "si5338") {
      m_chips[a] = std::make_shared<Si5338Model>(ChipPath(bus, a));
    } else if (e.model == "sit95141") {
      m_chips[a] = std::make_shared<RegisterChip>(ChipPath(bus, a), ClockGeneratorShape());
    } else if (e.model == "at24c04") {
      // The 512 bytes appear as two 256-byte halves at neighbouring addresses, with the lowest
      // address bit choosing the half. Clearing that bit lets an entry for 0x50 or 0x51 produce
      // the same pair, and both halves share one file.
      std::string file = SysfsDevice(bus, a & 0x7E) + "/eeprom";
      m_chips[a & 0x7E] = std::make_shared<RegisterChip>(file, At24c04Shape(0));
      m_chips[a | 0x01] = std::make_shared<RegisterChip>(file, At24c04Shape(1));
    } else if (e.model == "mxl692") {
      m_chips[a] = std::make_shared<Mxl692Model>();
    } else if (e.model == "it6801") {
      auto receiver = std::make_shared<It6801Model>(ChipPath(bus, a), ChipPath(bus, It6801Model::kEdidAddress));
      m_chips[a] = receiver;
      // The receiver takes a second address for its EDID, served by a chip object obtained from
      // the receiver itself.
      m_chips[It6801Model::kEdidAddress] = receiver->EdidChip(receiver);
    } else if ((e.model == "pca9500" || e.model == "pca9500-wc-high") && a >= 0x30) {
      // One part answers at two addresses 0x30 apart: an EEPROM at 0x50 has its port at 0x20. The
      // EEPROM is given the port because one of the port's pins controls whether it can be
      // written. The check on the address above keeps the subtraction from going below zero.
      auto port = std::make_shared<QuasiPort>(ChipPath(bus, a - 0x30));
      m_chips[a] = std::make_shared<Pca9500Eeprom>(ChipPath(bus, a), port, e.model == "pca9500-wc-high");
      m_chips[a - 0x30] = port;
    }
  }
}

// The caller must hold m_mutex. The map keeps ownership; null means no chip at this address.
I2cChip* I2cBus::Chip(uint16_t address) {
  auto it = m_chips.find(address);
  return it == m_chips.end() ? nullptr : it->second.get();
}

// Tells whether a chip is fitted, not whether it would acknowledge now: a busy EEPROM still gives
// true.
bool I2cBus::Answers(uint16_t address) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return Chip(address) != nullptr;
}

bool I2cBus::IsBound(uint16_t address) const {
  struct stat st;
  return ::stat(SysfsDevice(m_bus, address).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs the messages in order and stops at the first failure; effects of earlier messages remain.
// Returns 0 on success, not the message count.
int I2cBus::Transfer(I2cMessage* messages, size_t count) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  for (size_t i = 0; i < count; ++i) {
    I2cMessage& m = messages[i];
    auto failing = m_failures.find(m.address);
    if (failing != m_failures.end() && failing->second > 0) {
      // Failures are counted per message, not per call: after FailNext(0x50, 2) the next two
      // messages to 0x50 are refused, then the chip answers again.
      if (--failing->second == 0) m_failures.erase(failing);
      Record({m.address, m.read, {}, false});
      return -ENXIO;
    }
    I2cChip* chip = Chip(m.address);
    if (!chip || !chip->Present()) {
      Record({m.address, m.read, {}, false});
      return -ENXIO;
    }
    bool ok = m.read ? chip->Read(m.data, m.length) : chip->Write(m.data, m.length);
    if (!ok) return -EIO;
    // Recorded after the chip has run, so the entry of a read holds the bytes the chip delivered.
    Record({m.address, m.read, std::vector<uint8_t>(m.data, m.data + m.length), true});
  }
  return 0;
}

void I2cBus::Record(I2cJournalEntry&& entry) {
  if (!m_journaling) return;
  // At the limit the oldest entry is dropped to make room for the new one.
  if (m_journal.size() == kJournalLimit) m_journal.pop_front();
  m_journal.push_back(std::move(entry));
}

// Most requests become a write of the command byte, optionally followed by data, or by a second
// message that reads the reply. Results are copied into data only after the whole transfer
// succeeds.
int I2cBus::Smbus(uint16_t address, char readWrite, uint8_t command, int size,
                  i2c_smbus_data* data) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  bool read = readWrite == I2C_SMBUS_READ;
  if (size == I2C_SMBUS_I2C_BLOCK_BROKEN) size = I2C_SMBUS_I2C_BLOCK_DATA;
  // The longest use is a block write: command, count and 32 data bytes, 34 in all.
  uint8_t out[I2C_SMBUS_BLOCK_MAX + 3] = {command};
  uint8_t in[I2C_SMBUS_BLOCK_MAX + 2] = {0};
  I2cMessage m[2] = {{address, false, out, 1}, {address, true, in, 0}};
  size_t n = 1;
  // A quick command has no data, and a byte write sends the command byte itself as its data. Other
  // requests dereference data, so null is refused here.
  if (!data && size != I2C_SMBUS_QUICK && !(size == I2C_SMBUS_BYTE && !read)) return -EINVAL;
  switch (size) {
    case I2C_SMBUS_QUICK:
      // A quick command is a message of length zero; the direction bit is all it carries.
      m[0] = {address, read, out, 0};
      break;
    case I2C_SMBUS_BYTE:
      if (read) m[0] = {address, true, in, 1};
      break;
    case I2C_SMBUS_BYTE_DATA:
      if (read) {
        m[1].length = 1;
        n = 2;
      } else {
        out[1] = data->byte;
        m[0].length = 2;
      }
      break;
    case I2C_SMBUS_WORD_DATA:
      if (read) {
        m[1].length = 2;
        n = 2;
      } else {
        // Words travel low byte first: 0x1234 is sent as 0x34, 0x12.
        out[1] = data->word & 0xFF;
        out[2] = data->word >> 8;
        m[0].length = 3;
      }
      break;
    case I2C_SMBUS_BLOCK_DATA:
      if (read) {
        // The chip sends the count first; read it, then the block it announces.
        I2cMessage first[2] = {{address, false, out, 1}, {address, true, in, 1}};
        int rc = Transfer(first, 2);
        if (rc < 0) return rc;
        uint8_t len = in[0];
        if (len == 0 || len > I2C_SMBUS_BLOCK_MAX) return -EPROTO;
        // This second read has no new command and continues where the chip stopped after the
        // count. The mutex, held since the start of Smbus, keeps other traffic from moving the
        // chip in between.
        I2cMessage rest = {address, true, in + 1, len};
        rc = Transfer(&rest, 1);
        if (rc < 0) return rc;
        for (unsigned i = 0; i <= len; ++i) data->block[i] = in[i];
        return 0;
      }
      if (data->block[0] == 0 || data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
      for (unsigned i = 0; i <= data->block[0]; ++i) out[1 + i] = data->block[i];
      // The length covers command and count as well: 3 data bytes make 5.
      m[0].length = static_cast<uint16_t>(data->block[0] + 2);
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      // For a read, the caller puts the wanted length in block[0]. No count goes over the wire, so
      // a write of 3 data bytes has length 4.
      if (data->block[0] > I2C_SMBUS_BLOCK_MAX) return -EINVAL;
      if (read) {
        m[1].length = data->block[0];
        n = 2;
      } else {
        for (unsigned i = 1; i <= data->block[0]; ++i) out[i] = data->block[i];
        m[0].length = static_cast<uint16_t>(data->block[0] + 1);
      }
      break;
    case I2C_SMBUS_PROC_CALL:
      out[1] = data->word & 0xFF;
      out[2] = data->word >> 8;
      m[0].length = 3;
      m[1].length = 2;
      n = 2;
      // A process call returns a word whatever direction was passed in, so the copying step below
      // must run.
      read = true;
      break;
    default:
      return -EOPNOTSUPP;
  }
  int rc = Transfer(m, n);
  if (rc < 0 || !read) return rc;
  switch (size) {
    case I2C_SMBUS_BYTE:
    case I2C_SMBUS_BYTE_DATA:
      data->byte = in[0];
      break;
    case I2C_SMBUS_WORD_DATA:
    case I2C_SMBUS_PROC_CALL:
      data->word = static_cast<uint16_t>(in[0] | in[1] << 8);
      break;
    case I2C_SMBUS_I2C_BLOCK_DATA:
      for (unsigned i = 0; i < data->block[0]; ++i) data->block[i + 1] = in[i];
      break;
    default:
      break;
  }
  return 0;
}

// Prints the layout of i2cdetect. It asks the chips directly instead of sending messages, so
// scanning uses up no injected failure and adds nothing to the journal.
std::string I2cBus::DetectTable() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  std::string t = "     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n";
  char cell[8];
  for (unsigned row = 0; row < 0x80; row += 16) {
    std::snprintf(cell, sizeof cell, "%02x:", row);
    t += cell;
    for (unsigned a = row; a < row + 16; ++a) {
      if (a < 0x08 || a > 0x77)
        t += "   ";
      else if (IsBound(static_cast<uint16_t>(a)))
        t += " UU";
      else if (Chip(static_cast<uint16_t>(a)) && Chip(static_cast<uint16_t>(a))->Present()) {
        std::snprintf(cell, sizeof cell, " %02x", a);
        t += cell;
      } else
        t += " --";
    }
    t += "\n";
  }
  return t;
}

// Null means either no chip at the address or one of another type. The lock covers only the
// lookup, not later use of the pointer.
RegisterChip* I2cBus::Registers(uint16_t address) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return dynamic_cast<RegisterChip*>(Chip(address));
}

It6801Model* I2cBus::HdmiReceiver(uint16_t address) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return dynamic_cast<It6801Model*>(Chip(address));
}

Si5338Model* I2cBus::SdiClockGenerator(uint16_t address) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return dynamic_cast<Si5338Model*>(Chip(address));
}

void I2cBus::NotifyLine(unsigned number, bool level) {
  std::vector<std::shared_ptr<I2cChip>> chips;
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    // Copying the shared pointers allows the calls below to run without the bus lock, so a chip
    // that takes other locks or uses a bus in its handler cannot deadlock against it.
    for (auto& entry : m_chips) chips.push_back(entry.second);
  }
  for (auto& chip : chips) chip->OnLine(number, level);
}

void I2cBus::NotifyFpgaWrite(unsigned reg, uint32_t value) {
  std::vector<std::shared_ptr<I2cChip>> chips;
  {
    std::lock_guard<std::recursive_mutex> guard(m_mutex);
    for (auto& entry : m_chips) chips.push_back(entry.second);
  }
  for (auto& chip : chips) chip->OnFpgaWrite(reg, value);
}

Mxl692Model* I2cBus::Demodulator(uint16_t address) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return dynamic_cast<Mxl692Model*>(Chip(address));
}

QuasiPort* I2cBus::Port(uint16_t address) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return dynamic_cast<QuasiPort*>(Chip(address));
}

// Sets the number of failures rather than adding to it; 0 cancels those still outstanding.
void I2cBus::FailNext(uint16_t address, unsigned transfers) {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  if (transfers)
    m_failures[address] = transfers;
  else
    m_failures.erase(address);
}

std::vector<I2cJournalEntry> I2cBus::Journal() const {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  return std::vector<I2cJournalEntry>(m_journal.begin(), m_journal.end());
}

void I2cBus::ClearJournal() {
  std::lock_guard<std::recursive_mutex> guard(m_mutex);
  m_journal.clear();
  // Recording is on from here, so call this before the traffic to be examined.
  m_journaling = true;
}

}  // namespace SimBoard
