// One I2C bus of the simulated board with the chips the board file fits on it, and the
// two ways programs reach it on the unit: combined transfers of messages (I2C_RDWR, plain
// reads and writes) and SMBus transfers, which are turned into messages the way Linux does
// for an adapter without native SMBus support.
//
//   SimBoard::I2cBus& bus = SimBoard::I2cBus::Get(0);
//   uint8_t reg = 0x0C, v;
//   SimBoard::I2cMessage m[2] = {{0x51, false, &reg, 1}, {0x51, true, &v, 1}};
//   int rc = bus.Transfer(m, 2);  // 0, or -ENXIO when no chip acknowledges
//
// A chip's state is in files under the path root (see I2cChips.h); the board EEPROM at
// 0x56 of bus 0 keeps its 512 bytes in its sysfs file
// "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0056/eeprom", as the kernel shows it.
// An address counts as bound to a kernel driver (i2cdetect shows "UU", a non-forcing
// address claim is refused) when its sysfs folder
// "/sys/devices/soc0/amba/e0004000.i2c/i2c-<bus>/<bus>-00<aa>" exists.
// For tests, a bus can refuse the next transfers to an address (FailNext) and, once a test
// starts it with ClearJournal, keeps a journal of the messages of this process: every
// attempt, acknowledged or not, up to the newest kJournalLimit. A program that never asks
// (kestreld on the simulated board) keeps none.
// Threads: Get() and every operation may be called from any thread; one mutex per bus
// serialises transfers in this process, the chips' file locks across processes.
#pragma once

#include "simboard/I2cChips.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

union i2c_smbus_data;

namespace SimBoard {

class It6801Model;
class Mxl692Model;
class Si5338Model;

struct I2cMessage {
  uint16_t address;
  bool read;
  uint8_t* data;
  uint16_t length;
};

struct I2cJournalEntry {
  uint16_t address;
  bool read;
  std::vector<uint8_t> bytes;  // written, or read back; empty when not acknowledged
  bool acknowledged = true;
};

class I2cBus {
 public:
  // The bus of the current path root (a new root gives fresh objects over its own files).
  static I2cBus& Get(int bus);

  int Number() const { return m_bus; }
  bool Answers(uint16_t address);
  // True when a kernel driver holds the address (see above).
  bool IsBound(uint16_t address) const;

  // One combined transfer; 0 when every message was acknowledged, -ENXIO when an address
  // was not, -EIO when a chip refused a message's data.
  int Transfer(I2cMessage* messages, size_t count);
  // One SMBus transfer (read_write 1 read, 0 write; size and data as <linux/i2c.h>);
  // 0 or a negative errno.
  int Smbus(uint16_t address, char readWrite, uint8_t command, int size, i2c_smbus_data* data);

  // The table "i2cdetect -r -y <bus>" prints for this bus.
  std::string DetectTable();

  // Chip objects for direct access in tests and set-up (null when none is fitted there).
  RegisterChip* Registers(uint16_t address);
  QuasiPort* Port(uint16_t address);
  It6801Model* HdmiReceiver(uint16_t address = 0x48);
  Mxl692Model* Demodulator(uint16_t address = 0x60);
  // The SDI clock generator, or none when no Si5338 is fitted.
  Si5338Model* SdiClockGenerator(uint16_t address = 0x70);

  // A GPIO line changed level (see Gpio.h): every chip on the bus is told.
  void NotifyLine(unsigned number, bool level);
  // An FPGA register wired to a chip's reset line was written: every chip on the bus is told.
  void NotifyFpgaWrite(unsigned reg, uint32_t value);

  void FailNext(uint16_t address, unsigned transfers);
  static constexpr size_t kJournalLimit = 65536;
  std::vector<I2cJournalEntry> Journal() const;
  // Empties the journal and keeps it from then on.
  void ClearJournal();

 private:
  explicit I2cBus(int bus);
  I2cChip* Chip(uint16_t address);
  void Record(I2cJournalEntry&& entry);

  int m_bus;
  mutable std::recursive_mutex m_mutex;  // guards everything below
  std::map<uint16_t, std::shared_ptr<I2cChip>> m_chips;
  std::map<uint16_t, unsigned> m_failures;
  bool m_journaling = false;
  std::deque<I2cJournalEntry> m_journal;
};

// Folder of a chip's state files ("<root>/sim/board").
std::string StateDir();

}  // namespace SimBoard
