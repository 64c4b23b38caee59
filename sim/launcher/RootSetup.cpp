#include "RootSetup.h"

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
  return true;
}

}  // namespace Launcher
