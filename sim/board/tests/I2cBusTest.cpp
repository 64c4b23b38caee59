/*
 * Exercises the simulated I2C buses through the two calls a driver has, raw message transfers and
 * SMBus operations, and checks the chips behind them: clocks, a port expander with its EEPROM, and
 * the board EEPROM. Chip state lives under the run's root, so other objects and processes see the
 * same registers. The EEPROM on bus 1 depends on the expander at 0x20, whose pin 7 decides whether
 * writes are taken; tests that program it set that pin first or rely on its power-on level.
 */
#include "TempRoot.h"
#include "simboard/BoardConfig.h"
#include "simboard/I2cBus.h"
#include "simboard/I2cChips.h"

#include <memory>

#include <cerrno>
#include <linux/i2c.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using SimBoard::I2cBus;
using SimBoard::I2cMessage;

class I2cBusTest : public TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // Without a board file every modelled chip is fitted.
    ::unlink(SysEnv::Path(SimBoard::BoardConfig::kSystemPath).c_str());
  }
  int WriteByteData(I2cBus& bus, uint16_t a, uint8_t cmd, uint8_t v) {
    i2c_smbus_data d;
    d.byte = v;
    return bus.Smbus(a, I2C_SMBUS_WRITE, cmd, I2C_SMBUS_BYTE_DATA, &d);
  }
  // One int carries both outcomes: a negative errno, or the byte as 0 to 255.
  int ReadByteData(I2cBus& bus, uint16_t a, uint8_t cmd) {
    i2c_smbus_data d;
    int rc = bus.Smbus(a, I2C_SMBUS_READ, cmd, I2C_SMBUS_BYTE_DATA, &d);
    return rc < 0 ? rc : d.byte;
  }
};

TEST_F(I2cBusTest, RealTimeClockRegistersKeepOnlyTheirBits) {
  I2cBus& bus = I2cBus::Get(0);
  // The value read back shows which bits the register has. 0xFF written to the hour alarm returns
  // 0xBF, as bit 6 is missing; 0x7F at 0x0B returns 0x3F for the same reason and leaves bit 7
  // unset.
  struct Case { uint16_t address; uint8_t reg; uint8_t written; int read; } cases[] = {
      {0x51, 0x09, 0xFF, 0xFF},  // BM8563 minute alarm: all eight bits
      {0x51, 0x0A, 0xFF, 0xBF},  // hour alarm has no bit 6
      {0x51, 0x0B, 0x7F, 0x3F},
      {0x51, 0x0C, 0xFF, 0x87},  // weekday alarm: bit 7 and bits 2-0
      {0x68, 0x08, 0xA5, 0xA5},  // DS1338 RAM
      {0x68, 0x12, 0x26, 0x26},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(WriteByteData(bus, c.address, c.reg, c.written), 0);
    EXPECT_EQ(ReadByteData(bus, c.address, c.reg), c.read) << std::hex << c.address << " " << int(c.reg);
  }
}

TEST_F(I2cBusTest, AbsentChipIsNotAcknowledged) {
  I2cBus& bus = I2cBus::Get(0);
  EXPECT_EQ(ReadByteData(bus, 0x22, 0), -ENXIO);
  EXPECT_EQ(ReadByteData(I2cBus::Get(7), 0x51, 0), -ENXIO);  // no such bus on the board
}

TEST_F(I2cBusTest, CombinedTransferReadsOnFromTheRegister) {
  I2cBus& bus = I2cBus::Get(0);
  // The first byte is the register, and the seven after it fill 0x0C to 0x12.
  uint8_t w[] = {0x0C, 0x45, 0x30, 0x23, 0x00, 0x15, 0x06, 0x26};
  I2cMessage write = {0x68, false, w, sizeof w};
  ASSERT_EQ(bus.Transfer(&write, 1), 0);
  uint8_t reg = 0x0C, r[7] = {};
  // A write of the register number alone sets the chip's pointer, and the read in the same
  // transfer goes on from there, moving up one register per byte.
  I2cMessage m[2] = {{0x68, false, &reg, 1}, {0x68, true, r, 7}};
  ASSERT_EQ(bus.Transfer(m, 2), 0);
  EXPECT_EQ(std::vector<uint8_t>(r, r + 7), std::vector<uint8_t>(w + 1, w + 8));
}

TEST_F(I2cBusTest, ExpanderEepromWritesWrapInsideTheirPage) {
  I2cBus& bus = I2cBus::Get(1);
  // A byte write has no register: the command argument is the data itself. 0x7F leaves bit 7 low,
  // which opens the EEPROM for writing.
  ASSERT_EQ(bus.Smbus(0x20, I2C_SMBUS_WRITE, 0x7F, I2C_SMBUS_BYTE, nullptr), 0);  // write control low
  uint8_t w[] = {0x06, 1, 2, 3};  // offset 6: bytes land at 6, 7, then wrap to 4
  I2cMessage m = {0x50, false, w, sizeof w};
  ASSERT_EQ(bus.Transfer(&m, 1), 0);
  SimBoard::RegisterChip* ee = bus.Registers(0x50);
  ASSERT_NE(ee, nullptr);
  EXPECT_EQ(ee->Peek(6), 1);
  EXPECT_EQ(ee->Peek(7), 2);
  EXPECT_EQ(ee->Peek(4), 3);
  EXPECT_EQ(ee->Peek(5), 0xFF);  // erased
  EXPECT_EQ(ee->Peek(8), 0xFF);
}

// The PCA9500's EEPROM as the part behaves: writes only while port pin 7 allows them, no
// acknowledge at all while a write programs, and one register pointer per chip whichever
// program set it.
TEST_F(I2cBusTest, ExpanderEepromWriteControlProgrammingAndPointer) {
  uint64_t now = 5000;
  // The chip's clock is taken from now by reference, so the test moves programming time on without
  // waiting.
  SimBoard::Pca9500Eeprom::SetClock([&] { return now; });
  I2cBus& bus = I2cBus::Get(1);
  EXPECT_EQ(WriteByteData(bus, 0x50, 0x10, 0x5A), -EIO);  // pin 7 high since power-up
  EXPECT_EQ(ReadByteData(bus, 0x50, 0x10), 0xFF);
  ASSERT_EQ(bus.Smbus(0x20, I2C_SMBUS_WRITE, 0x7F, I2C_SMBUS_BYTE, nullptr), 0);
  ASSERT_EQ(WriteByteData(bus, 0x50, 0x10, 0x5A), 0);
  EXPECT_EQ(ReadByteData(bus, 0x50, 0x10), -ENXIO);  // still programming
  EXPECT_EQ(WriteByteData(bus, 0x50, 0x11, 0x5B), -ENXIO);
  // One millisecond short of the programming time the chip is still silent; at exactly that time
  // it answers again.
  now += SimBoard::Pca9500Eeprom::kProgramMsPerByte - 1;
  EXPECT_EQ(ReadByteData(bus, 0x50, 0x10), -ENXIO);
  now += 1;
  EXPECT_EQ(ReadByteData(bus, 0x50, 0x10), 0x5A);
  // The write to 0x11 that was refused during programming left no trace.
  EXPECT_EQ(ReadByteData(bus, 0x50, 0x11), 0xFF);
  bus.Port(0x20)->SetInputs(0xFF);
  // Pin 7 reads high only if the latch is high and nothing outside pulls it low, so both are set
  // to 0xFF.
  ASSERT_EQ(bus.Smbus(0x20, I2C_SMBUS_WRITE, 0xFF, I2C_SMBUS_BYTE, nullptr), 0);
  EXPECT_EQ(WriteByteData(bus, 0x50, 0x10, 0x00), -EIO);  // protected again
  EXPECT_EQ(ReadByteData(bus, 0x50, 0x10), 0x5A);

  // A second program's object of the same chip reads on from where the first left off.
  const std::string state = SimBoard::StateDir() + "/i2c-1-50";
  auto port = std::make_shared<SimBoard::QuasiPort>(SimBoard::StateDir() + "/i2c-1-20");
  // Both objects use the state path of the chip on the bus and get a port built from the
  // expander's own state.
  SimBoard::Pca9500Eeprom first(state, port, false), second(state, port, false);
  uint8_t at = 0x10, byte = 0;
  // A single byte only sets the pointer and programs nothing, so it is taken although pin 7 now
  // protects the EEPROM.
  ASSERT_TRUE(first.Write(&at, 1));
  ASSERT_TRUE(second.Read(&byte, 1));
  EXPECT_EQ(byte, 0x5A);
  ASSERT_TRUE(first.Read(&byte, 1));
  EXPECT_EQ(byte, 0xFF);  // 0x11, after the other's read
  // The clock refers to this test's local variable, so it must be taken away before the test
  // returns.
  SimBoard::Pca9500Eeprom::SetClock(nullptr);
}

// The other polarity of the write control, chosen in the board file.
TEST_F(I2cBusTest, ExpanderEepromWriteControlHighPolarity) {
  SimBoard::BoardConfig config = SimBoard::BoardConfig::Default();
  for (auto& chip : config.i2c)
    if (chip.model == "pca9500") chip.model = "pca9500-wc-high";
  ASSERT_TRUE(config.Save());
  I2cBus& bus = I2cBus::Get(1);
  EXPECT_EQ(WriteByteData(bus, 0x50, 0x10, 0x5A), 0);  // pin 7 high: writes taken
  ::usleep(20000);  // programmed
  // Under this polarity a low pin 7 protects the EEPROM, the opposite of the default chip.
  ASSERT_EQ(bus.Smbus(0x20, I2C_SMBUS_WRITE, 0x7F, I2C_SMBUS_BYTE, nullptr), 0);
  EXPECT_EQ(WriteByteData(bus, 0x50, 0x10, 0x00), -EIO);
  EXPECT_EQ(ReadByteData(bus, 0x50, 0x10), 0x5A);
}

TEST_F(I2cBusTest, ExpanderPortIsQuasiBidirectional) {
  I2cBus& bus = I2cBus::Get(1);
  i2c_smbus_data d;
  ASSERT_EQ(bus.Smbus(0x20, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &d), 0);
  EXPECT_EQ(d.byte, 0xFF);  // power-on latch
  ASSERT_EQ(bus.Smbus(0x20, I2C_SMBUS_WRITE, 0x81, I2C_SMBUS_BYTE, nullptr), 0);
  bus.Port(0x20)->SetInputs(0x7F);  // something outside pulls pin 7 low
  ASSERT_EQ(bus.Smbus(0x20, I2C_SMBUS_READ, 0, I2C_SMBUS_BYTE, &d), 0);
  // A pin reads as latch AND outside level: 0x81 & 0x7F = 0x01. The latch keeps 0x81, so the pin
  // would read high again once released.
  EXPECT_EQ(d.byte, 0x01);
  EXPECT_EQ(bus.Port(0x20)->Latch(), 0x81);
}

TEST_F(I2cBusTest, BoardEepromIsItsSysfsFile) {
  I2cBus& bus = I2cBus::Get(0);
  ASSERT_EQ(WriteByteData(bus, 0x56, 0x00, 0x05), 0);
  // The chip answers at two addresses of 256 bytes each, so offset 0xFF at 0x57 is byte 256 + 255
  // = 511 of the file.
  ASSERT_EQ(WriteByteData(bus, 0x57, 0xFF, 0x77), 0);  // upper half
  std::string path = SysEnv::Path("/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0056/eeprom");
  FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Larger than the expected 512 bytes, so a file that is too long would be noticed.
  unsigned char image[600];
  size_t n = std::fread(image, 1, sizeof image, f);
  std::fclose(f);
  ASSERT_EQ(n, 512u);
  EXPECT_EQ(image[0], 0x05);
  EXPECT_EQ(image[511], 0x77);
  EXPECT_EQ(image[1], 0xFF);
}

TEST_F(I2cBusTest, FailNextRefusesThatManyTransfers) {
  I2cBus& bus = I2cBus::Get(0);
  bus.FailNext(0x70, 2);
  EXPECT_EQ(WriteByteData(bus, 0x70, 0x34, 0x10), -ENXIO);
  EXPECT_EQ(WriteByteData(bus, 0x70, 0x34, 0x10), -ENXIO);
  // Clearing also turns the journal on. The two refused writes came before it, so the single entry
  // is the write that succeeded.
  bus.ClearJournal();
  EXPECT_EQ(WriteByteData(bus, 0x70, 0x34, 0x10), 0);
  auto journal = bus.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].address, 0x70);
  EXPECT_EQ(journal[0].bytes, (std::vector<uint8_t>{0x34, 0x10}));
}

// A program keeps no journal until it asks; then attempts that nobody acknowledged are
// journalled too, and only the newest kJournalLimit entries are kept.
TEST_F(I2cBusTest, JournalOnlyWhenAskedWithAttemptsAndABound) {
  I2cBus& bus = I2cBus::Get(0);
  EXPECT_EQ(WriteByteData(bus, 0x70, 0x34, 0x10), 0);
  EXPECT_EQ(WriteByteData(bus, 0x23, 0x00, 0x01), -ENXIO);
  EXPECT_TRUE(bus.Journal().empty());
  bus.ClearJournal();
  EXPECT_EQ(WriteByteData(bus, 0x23, 0x00, 0x01), -ENXIO);  // nobody at 0x23
  auto journal = bus.Journal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_EQ(journal[0].address, 0x23);
  EXPECT_FALSE(journal[0].acknowledged);
  // One refused entry is already there, so the loop goes past the limit, and the write after it
  // must push out an old entry instead of being lost.
  for (size_t i = 0; i < I2cBus::kJournalLimit; ++i) WriteByteData(bus, 0x23, 0x00, 0x01);
  EXPECT_EQ(WriteByteData(bus, 0x70, 0x34, 0x20), 0);
  journal = bus.Journal();
  ASSERT_EQ(journal.size(), I2cBus::kJournalLimit);
  EXPECT_EQ(journal.back().address, 0x70);
  EXPECT_TRUE(journal.back().acknowledged);
  EXPECT_EQ(journal.back().bytes, (std::vector<uint8_t>{0x34, 0x20}));
}

TEST_F(I2cBusTest, BlockFormsAndWords) {
  I2cBus& bus = I2cBus::Get(0);
  i2c_smbus_data d;
  // block[0] holds the count and the data starts at block[1].
  d.block[0] = 3;
  d.block[1] = 9;
  d.block[2] = 8;
  d.block[3] = 7;
  ASSERT_EQ(bus.Smbus(0x70, I2C_SMBUS_WRITE, 0x85, I2C_SMBUS_I2C_BLOCK_DATA, &d), 0);
  // In this form the caller gives the count for a read too; in the SMBus block read below the chip
  // supplies it.
  d.block[0] = 3;
  ASSERT_EQ(bus.Smbus(0x70, I2C_SMBUS_READ, 0x85, I2C_SMBUS_I2C_BLOCK_DATA, &d), 0);
  EXPECT_EQ(d.block[1], 9);
  EXPECT_EQ(d.block[3], 7);
  d.word = 0xBEEF;
  ASSERT_EQ(bus.Smbus(0x70, I2C_SMBUS_WRITE, 0x10, I2C_SMBUS_WORD_DATA, &d), 0);
  EXPECT_EQ(ReadByteData(bus, 0x70, 0x10), 0xEF);  // low byte first
  d.word = 0;
  ASSERT_EQ(bus.Smbus(0x70, I2C_SMBUS_READ, 0x10, I2C_SMBUS_WORD_DATA, &d), 0);
  EXPECT_EQ(d.word, 0xBEEF);
  // An SMBus block read takes its count from the chip.
  ASSERT_EQ(WriteByteData(bus, 0x70, 0x20, 2), 0);
  ASSERT_EQ(WriteByteData(bus, 0x70, 0x21, 0xAA), 0);
  ASSERT_EQ(WriteByteData(bus, 0x70, 0x22, 0xBB), 0);
  // Register 0x20 holds 2, which becomes the count, and the data follows from 0x21: 0xAA in
  // block[1] and 0xBB in block[2].
  ASSERT_EQ(bus.Smbus(0x70, I2C_SMBUS_READ, 0x20, I2C_SMBUS_BLOCK_DATA, &d), 0);
  EXPECT_EQ(d.block[0], 2);
  EXPECT_EQ(d.block[2], 0xBB);
}

TEST_F(I2cBusTest, DetectTableShowsChipsAndDriverBoundAddresses) {
  std::string t = I2cBus::Get(0).DetectTable();
  EXPECT_EQ(t.find("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f\n"), 0u);
  EXPECT_NE(t.find("50: -- UU -- -- 54 -- UU UU -- --"), std::string::npos) << t;  // rtc and both eeprom halves bound
  EXPECT_NE(t.find("40: -- -- -- -- -- -- -- -- 48 --"), std::string::npos) << t;
  EXPECT_NE(t.find("60: -- -- -- -- -- -- -- -- 68 69 --"), std::string::npos) << t;
  // Each column is three characters wide. The 24 spaces blank out 0x78 to 0x7F, and the 25 in the
  // first row blank out 0x00 to 0x07 and add the space before the next column.
  EXPECT_NE(t.find("70: 70 -- -- -- -- -- -- --" + std::string(24, ' ') + "\n"), std::string::npos) << t;
  EXPECT_NE(t.find("00:" + std::string(25, ' ') + "-- --"), std::string::npos) << t;
}

TEST_F(I2cBusTest, ChipStateIsSharedWithAnotherProcess) {
  ASSERT_EQ(WriteByteData(I2cBus::Get(0), 0x51, 0x0C, 0x05), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child works on its own copy of the bus object, so its write reaches the parent only
  // through the shared chip state. The parent must then read 0 and not the 5 it wrote itself.
  if (child == 0) {
    I2cBus& bus = I2cBus::Get(0);
    bool ok = ReadByteData(bus, 0x51, 0x0C) == 5 && WriteByteData(bus, 0x51, 0x0C, 0) == 0;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ReadByteData(I2cBus::Get(0), 0x51, 0x0C), 0);
}
