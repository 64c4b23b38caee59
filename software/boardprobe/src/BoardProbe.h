// boardprobe: writes the unit's description from a JSON file into the board EEPROM, and
// reads the EEPROM back into the system configuration file that kestreld and fabload read.
// Arguments are read left to right; then the update runs, else the write of the JSON
// file, then the display. Every path is resolved under the path root when opened.
// One thread.
#pragma once

#include <ostream>
#include <string>

#include "EepromCodec.h"
#include "talon/CParam.h"

namespace BoardProbe {

// The EEPROM's sysfs file (I2C bus 0, address 0x56).
constexpr const char* kEepromPath = "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/0-0056/eeprom";
// The name the program reports itself by.
constexpr const char* kProgramName = "software/boardprobe/boardprobe";
// Exit statuses.
enum Status_e {
  STATUS_OK = 0,
  STATUS_USAGE = 1,        // usage error; a JSON without "Boards" or "Unit", or refused content
  STATUS_NO_SOURCE = 4,    // the update source cannot be opened
  STATUS_BAD_SOURCE = 5,   // not JSON, 1024 bytes or more; or the JSON file cannot be written
  STATUS_EEPROM = 6,       // the EEPROM cannot be opened, written or read back
};

struct CmdArgs {
  std::string writePath;   // -w: the JSON file to write; empty without -w
  std::string updatePath;  // -u: the JSON file to write into the EEPROM
  bool display = false;    // -d
  bool dump = false;       // -g
  Talon::CParam config;
  BoardEeprom::Image_t image{};
};

class Tool {
 public:
  Tool(std::ostream& out, std::ostream& err) : m_Out(out), m_Err(err) {}

  // The whole program: the exit status.
  int Run(int argc, const char* const* argv);

  // Fills args; false with the status to end with when the arguments say so.
  bool ParseArgs(int argc, const char* const* argv, CmdArgs& args, int& status);
  int UpdateEeprom(CmdArgs& args);
  // Reads the EEPROM into args.image, then the image into args.config.
  void DetectController(CmdArgs& args);
  int DisplayBoards(const CmdArgs& args);
  void Usage();

 private:
  std::ostream& m_Out;
  std::ostream& m_Err;
};

}  // namespace BoardProbe
