// Which chips the simulated board carries. Without a board file every modelled chip is
// fitted: on I2C bus 0 the real-time clocks BM8563 (0x51) and DS1338 (0x68), the clock
// generators Si5338 (0x70) and SiT95141 (0x69), the 512-byte board EEPROM (0x56, with
// its upper half at 0x57), the IT6801 HDMI receiver (0x48, EDID RAM 0x54) and the MxL692
// demodulator (0x60, "mxl692", Mxl692Model.h); on bus 1 a PCA9500 (EEPROM 0x50, port 0x20); an 88E1510 PHY at
// MDIO address 0 behind each Ethernet controller. The board file "<root>/sim/board/board.conf"
// replaces that list, one chip a line ("i2c <bus> <address> <model>",
// "phy <controller> <address> <model>"; '#' starts a comment).
// Models: i2c "bm8563", "ds1338", "si5338", "sit95141", "at24c04", "pca9500" (its EEPROM
// address; the port is 0x30 below; "pca9500-wc-high" takes EEPROM writes while port pin 7
// is high instead of low), "it6801" (the receiver's address; its EDID RAM is
// 0x54), "mxl692"; phy "88e1510", "yt8521".
// One line "stream <source>" names the stream of the primary input ("udp <address>:<port>"
// "local <system path>" or "file <path>", see StreamSource.h); without it the input receives nothing.
// The line "ddr zeros" makes the FPGA's DDR memory read back zeros (Ddr.h).
#pragma once

#include <string>
#include <vector>

namespace SimBoard {

struct ChipEntry {
  int bus = 0;            // I2C bus number, or Ethernet controller 0/1 for a PHY
  unsigned address = 0;   // 7-bit I2C address, or MDIO address 0-31
  std::string model;
};

struct BoardConfig {
  static constexpr const char* kSystemPath = "/sim/board/board.conf";

  std::vector<ChipEntry> i2c;
  std::vector<ChipEntry> phys;
  std::string stream;  // the primary input's source; empty for none
  bool ddrReadsZero = false;

  static BoardConfig Default();
  // The board file under the current root, or Default() when there is none. Lines that
  // cannot be read are skipped.
  static BoardConfig Load();
  bool Save() const;
};

}  // namespace SimBoard
