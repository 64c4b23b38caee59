/*
 * Builds the files a simulated run needs in a fixed order, stopping at the first failure with a
 * reason in error. PrepareRoot installs the unit's files and the board layout, makes the
 * directories, and only then writes into them. LogFile is the one place that forms a log's path,
 * so the path put in a program's log configuration and the path removed before a run stay the
 * same.
 */
#include "RootSetup.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "simboard/Layout.h"
#include "simunit/SimUnit.h"

namespace Launcher {
namespace {

bool WriteLogConfig(const std::string& root, const std::string& program, std::string& error) {
  const std::string path = root + "/var/config/" + program + "-log4cpp.init";
  std::ofstream out(path, std::ios::trunc);
  out << "log4cpp.rootCategory=DEBUG, file\n"
      << "log4cpp.appender.file=org.apache.log4cpp.FileAppender\n"
      << "log4cpp.appender.file.fileName=" << LogFile(root, program) << "\n"
      << "log4cpp.appender.file.layout=org.apache.log4cpp.PatternLayout\n"
      << "log4cpp.appender.file.layout.ConversionPattern=%d{%H:%M:%S,%l} %p %c: %m%n\n";
  if (!out) error = "cannot write " + path;
  return static_cast<bool>(out);
}

// The software image of the main board's spivixssw subsystem (the unit's board lookup
// names it): deterministic bytes of an odd length, so its load is padded.
const char kSubsystemImage[] = "/usr/share/sw/vixs-sw.bin";
// 262147 is 262144 + 3, so the size is a multiple of neither 2 nor 4.
const size_t kSubsystemImageSize = 262147;

bool WriteSubsystemImage(const std::string& path, std::string& error) {
  std::string bytes(kSubsystemImageSize, '\0');
  uint32_t x = 0x4B455354u;
  for (char& b : bytes) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short periods, so the byte is taken from bits
    // 23 to 30. The fixed seed gives the same image in each run.
    b = static_cast<char>(x >> 23);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) error = "cannot write " + path;
  return static_cast<bool>(out);
}

}  // namespace

std::string LogFile(const std::string& root, const std::string& program) {
  return root + "/var/log/" + program + ".log";
}

bool PrepareRoot(const std::string& root, Unit_e unit, std::string& error) {
  std::error_code ec;
  if (!SimUnit::Install(unit == UNIT_FULL ? SimUnit::Full : SimUnit::Reduced, root)) {
    error = "cannot install the simulated unit's files under " + root;
    return false;
  }
  SimBoard::LayoutOptions options;  // BM8563 clock, Si5338, 88E1510 PHYs
  if (!SimBoard::CreateLayout(options, &error)) return false;
  // The unit brings the internal virtual interface up at boot.
  for (const char* dir : {"/sys/class/net/eth1:1", "/var/config", "/var/log", "/var/run"}) {
    // An existing directory leaves ec clear, so a second run on the same root passes; the return
    // value would be false then and is not used.
    std::filesystem::create_directories(root + dir, ec);
    if (ec) {
      error = "cannot make " + root + dir + ": " + ec.message();
      return false;
    }
  }
  for (const char* program : {"kestreld", "uigate"}) {
    std::filesystem::remove(LogFile(root, program), ec);  // each run's log starts empty
    if (!WriteLogConfig(root, program, error)) return false;
  }
  for (const char* program : {"boardprobe", "fabload"}) std::filesystem::remove(LogFile(root, program), ec);
  return WriteSubsystemImage(root + kSubsystemImage, error);
}

}  // namespace Launcher
