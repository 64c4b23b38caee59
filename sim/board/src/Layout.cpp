// Device nodes and sysfs entries of a simulated unit.
#include "simboard/Layout.h"

#include "mxlware/MxlWire.h"

#include "simboard/BoardConfig.h"
#include "simboard/Ddr.h"
#include "simboard/FpgaWindow.h"
#include "simboard/Gpio.h"
#include "simboard/StateFile.h"
#include "it6663/It6663SimFile.h"
#include "sysenv/SysPath.h"

#include <cerrno>
#include <cstdio>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace SimBoard {

namespace {

// Returns false so that a caller can report and leave in one statement; a null error drops the
// text.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool Touch(const std::string& path) {
  if (!MakeParentDirs(path)) return false;
  // There is no O_TRUNC, so an existing file keeps its content.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

const char* kDemodFirmware = "/usr/share/sw/mxl_eagle_fw.mbin";

// A firmware image of our format for the demodulator model; an existing file stays (a test
// may have put a bad one there).
bool WriteDemodFirmware() {
  const std::string path = SysEnv::Path(kDemodFirmware);
  if (::access(path.c_str(), F_OK) == 0) return true;
  std::vector<uint8_t> payload(24 * 1024);
  // A fixed pattern (7, 138, 13, ...) makes the image the same on each run.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 131 + 7);
  const uint8_t version[4] = {1, 6, 4, 2};
  const std::vector<uint8_t> image = MxlWire::MakeImage(version, 3, payload);
  if (!MakeParentDirs(path)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
  // fclose comes first in the expression, so the file is closed even after a short write, and an
  // error while flushing also counts as failure.
  return std::fclose(f) == 0 && ok;
}

const char* kI2c0 = "/sys/devices/soc0/amba/e0004000.i2c/i2c-0/";
// The framework's plug-in directory (Talon::Plugin).
const char* kPluginDir = "/usr/lib/talon/plugins";

// The splitter's file: made with nothing plugged when missing, kept when there.
bool FitSplitter(bool fitted) {
  const std::string path = SysEnv::Path(It6663Sim::kSystemPath);
  // A splitter that was never there is as good as removed, so ENOENT is success.
  if (!fitted) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  if (::access(path.c_str(), F_OK) == 0) return true;
  return MakeParentDirs(path) && It6663Sim::Write(path, It6663Sim::Ports());
}

}  // namespace

// All option names are checked before config.Save, so an unknown one leaves the disk untouched. A
// failure after that leaves what was already made in place.
bool CreateLayout(const LayoutOptions& o, std::string* error) {
  BoardConfig config;
  // "both" fits the two clock chips side by side, which works because their addresses on bus 0
  // differ.
  bool bm8563 = o.rtc == "bm8563" || o.rtc == "both";
  bool ds1338 = o.rtc == "ds1338" || o.rtc == "both";
  if (bm8563) config.i2c.push_back({0, 0x51, "bm8563"});
  if (ds1338) config.i2c.push_back({0, 0x68, "ds1338"});
  if (!bm8563 && !ds1338 && o.rtc != "none")
    return Fail(error, "unknown real-time clock " + o.rtc);
  if (o.clock == "si5338" || o.clock == "both") config.i2c.push_back({0, 0x70, "si5338"});
  if (o.clock == "sit95141" || o.clock == "both") config.i2c.push_back({0, 0x69, "sit95141"});
  if (o.clock != "si5338" && o.clock != "sit95141" && o.clock != "both" && o.clock != "none")
    return Fail(error, "unknown clock generator " + o.clock);
  // This EEPROM and the pca9500 on bus 1 are on each simulated board, whatever the options say.
  config.i2c.push_back({0, 0x56, "at24c04"});
  if (o.hdmirx == "it6801")
    config.i2c.push_back({0, 0x48, "it6801"});
  else if (o.hdmirx != "none")
    return Fail(error, "unknown HDMI receiver " + o.hdmirx);
  if (o.demod == "mxl692")
    config.i2c.push_back({0, 0x60, "mxl692"});
  else if (o.demod != "none")
    return Fail(error, "unknown demodulator " + o.demod);
  config.i2c.push_back({1, 0x50, "pca9500"});
  if (o.splitter != "it6663" && o.splitter != "none") return Fail(error, "unknown HDMI splitter " + o.splitter);
  std::string driver;
  // PHY addresses on the two MDIO buses: both 0 for the 88e1510, 1 and 3 for the yt8521. They go
  // into the configuration and into the sysfs names below, which have to agree.
  unsigned eth0 = 0, eth1 = 0;
  if (o.phy == "88e1510") {
    driver = "Marvell 88E1510";
  } else if (o.phy == "yt8521") {
    driver = "YT8521 Ethernet";
    eth0 = 1;
    eth1 = 3;
  } else if (o.phy != "none") {
    return Fail(error, "unknown PHY " + o.phy);
  }
  // An empty driver name stands for "none": no PHY is listed here and no sysfs entry is made
  // below.
  if (!driver.empty()) {
    config.phys.push_back({0, eth0, o.phy});
    config.phys.push_back({1, eth1, o.phy});
  }
  config.stream = o.stream;
  if (!config.Save()) return Fail(error, "cannot write " + SysEnv::Path(BoardConfig::kSystemPath));

  if (!FpgaWindow::Create(SysEnv::Path(FpgaWindow::kSystemPath), o.fpgaRegisters))
    return Fail(error, "cannot make the FPGA window");
  if (!DdrMemory::Create(SysEnv::Path(DdrMemory::kSystemPath))) return Fail(error, "cannot make the DDR memory");
  // Plain files stand in for the device nodes; it is enough that they exist and can be opened.
  for (const char* node : {"/dev/mem", "/dev/i2c-0", "/dev/i2c-1"})
    if (!Touch(SysEnv::Path(node))) return Fail(error, std::string("cannot make ") + node);
  if (!Gpio::Create()) return Fail(error, "cannot make the GPIO folder");
  if (!FitSplitter(o.splitter == "it6663")) return Fail(error, "cannot make the HDMI splitter's file");

  // Linux names I2C device folders by bus and four-digit hex address, so 0-0051 is address 0x51 on
  // bus 0.
  std::string base = SysEnv::Path(kI2c0);
  if (bm8563 && !MakeDirs(base + "0-0051/rtc")) return Fail(error, "cannot make rtc");
  if (ds1338 && !MakeDirs(base + "0-0068/rtc")) return Fail(error, "cannot make rtc");
  {
    // The braces end the StateFile's life as soon as the file exists.
    StateFile eeprom;  // the board EEPROM's 512 bytes, erased when new
    if (!eeprom.Open(base + "0-0056/eeprom", 512, 0xFF)) return Fail(error, "cannot make eeprom");
  }
  // The kernel's EEPROM driver holds the upper half's address too.
  if (!MakeDirs(base + "0-0057")) return Fail(error, "cannot make eeprom");
  for (const char* eth : {"/sys/class/net/eth0/duplex", "/sys/class/net/eth1/duplex"}) {
    // An existing answer stays; a new file says full duplex.
    std::string path = SysEnv::Path(eth);
    if (::access(path.c_str(), F_OK) != 0) {
      if (!MakeParentDirs(path)) return Fail(error, "cannot make " + path);
      FILE* f = std::fopen(path.c_str(), "w");
      if (!f) return Fail(error, "cannot make " + path);
      std::fputs("full\n", f);
      std::fclose(f);
    }
  }
  if (!driver.empty()) {
    const char* buses[2] = {"e000b000", "e000c000"};
    unsigned addresses[2] = {eth0, eth1};
    for (int i = 0; i < 2; ++i) {
      char dev[160];
      // The address is printed with two decimal digits, so the second yt8521 ends in
      // "ethernet-ffffffff:03".
      std::snprintf(dev, sizeof dev, "/sys/class/mdio_bus/%s.ethernet-ffffffff/%s.ethernet-ffffffff:%02u",
                    buses[i], buses[i], addresses[i]);
      std::string dir = SysEnv::Path(dev);
      if (!MakeDirs(dir)) return Fail(error, "cannot make " + dir);
      // symlink fails when the name exists, so the old link is removed first; this also lets a
      // second run switch to another PHY.
      std::string link = dir + "/driver";
      ::unlink(link.c_str());
      // A symlink needs no existing target, so the driver's folder is not made here; the driver's
      // name is the last part of the link text.
      if (::symlink(("../../../../bus/mdio_bus/drivers/" + driver).c_str(), link.c_str()) != 0)
        return Fail(error, "cannot link " + link);
    }
  }
  if (o.demod == "mxl692" && !WriteDemodFirmware())
    return Fail(error, std::string("cannot write ") + kDemodFirmware);
  // The board's module, where the program's plug-in loader looks for it.
  std::string plugins = SysEnv::Path(kPluginDir);
  if (!MakeDirs(plugins)) return Fail(error, "cannot make " + plugins);
  // Replaced on each run, so the link follows the module directory this code was built with.
  std::string module = plugins + "/simboard.so";
  ::unlink(module.c_str());
  if (::symlink(KESTREL_SIM_MODULE_DIR "/simboard.so", module.c_str()) != 0)
    return Fail(error, "cannot link " + module);
  return true;
}

}  // namespace SimBoard
