// Installs the files of a simulated unit into a path root, for tests and the launcher.
//
//   SimUnit::Install(SimUnit::Full, root);   // then SysEnv::SetRoot(root)
//
// Full: board "0534" as board "1" of "/tmp/systemconfig.json", the models, "/tmp/hwVersion",
// the discovery, board lookup and base-features files, every feature the software has.
// Reduced: the same unit with the SRT, Zixi and ZLTP inputs and the IP and SDI outputs off.
// Header only; existing files are replaced. Not thread-safe against writers of the root.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace SimUnit {

enum Unit_e { Full, Reduced };

// The source folder of a unit (laid out as under the path root).
inline std::string Source(Unit_e unit) {
  return std::string(KESTREL_SIM_UNIT_DIR) + (unit == Full ? "/full" : "/reduced");
}

// Copies the unit's files under root; false (with nothing guaranteed) when a copy failed.
inline bool Install(Unit_e unit, const std::string& root) {
  std::error_code error;
  std::filesystem::create_directories(root, error);
  if (error) return false;
  std::filesystem::copy(Source(unit), root,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::overwrite_existing,
                        error);
  return !error;
}

}  // namespace SimUnit
