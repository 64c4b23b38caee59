// Lays out a simulated unit's device nodes and sysfs entries under the current path root,
// for the launcher, the set-up program and tests:
//   <root>/dev/fpgamem        the shared FPGA register window (FpgaWindow, zero-filled)
//   <root>/dev/mem            node of the physical-memory device (the Ethernet controllers'
//                             blocks are modelled, see MdioController)
//   <root>/dev/i2c-0, i2c-1   nodes of the two I2C buses (see I2cBus)
//   <root>/sys/class/gpio/    export and unexport (see Gpio)
//   <root>/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0051/rtc (BM8563) or 0-0068/rtc
//                             (DS1338): the folder by which the fitted clock is known
//                             (both with rtc "both", as a test of the choice wants)
//   <root>/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0056/eeprom: the board EEPROM
//   <root>/sys/class/mdio_bus/e000b000.ethernet-ffffffff/e000b000.ethernet-ffffffff:00/driver
//                             (and e000c000 for eth1): links naming the PHY's driver
//                             ("Marvell 88E1510" or "YT8521 Ethernet")
//   <root>/sys/class/net/eth0/duplex, eth1/duplex: "full\n"
//   <root>/sim/board/board.conf  the chips fitted and the input's stream (BoardConfig)
//   <root>/usr/share/sw/mxl_eagle_fw.mbin  the demodulator's firmware image (our format,
//                             mxlware/MxlWire.h), with the "mxl692" demodulator
//   <root>/sim/board/ddr      the FPGA's DDR memory (Ddr.h), sparse, kept across runs
//   <root>/sim/board/it6663   the HDMI splitter's ports (it6663/It6663SimFile.h), nothing
//                             plugged when new; absent with splitter "none"
//   <root>/usr/lib/talon/plugins/simboard.so  a link to the board's module (sim/module),
//                             which kestreld loads on the simulated board
// Existing files keep their content, so a second run of the set-up leaves registers and
// chip memories as they were.
#pragma once

#include <string>

namespace SimBoard {

struct LayoutOptions {
  std::string rtc = "bm8563";     // "bm8563", "ds1338", "both" or "none"
  std::string clock = "si5338";   // "si5338", "sit95141", "both" or "none"
  std::string phy = "88e1510";    // "88e1510", "yt8521" or "none"
  std::string hdmirx = "it6801";  // "it6801" or "none"
  std::string demod = "mxl692";   // "mxl692" (with its firmware image) or "none"
  std::string splitter = "it6663";  // "it6663" or "none"
  std::string stream;             // the primary input's source (BoardConfig::stream), "" none
  unsigned fpgaRegisters = 0x10000;
};

// False with a reason in error when an option is unknown or a file cannot be made.
bool CreateLayout(const LayoutOptions& options, std::string* error = nullptr);

}  // namespace SimBoard
