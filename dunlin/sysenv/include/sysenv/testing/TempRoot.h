// Test support (needs libsysenv): a temporary directory that is the system's path root
// (SysEnv::SetRoot) while it lives, so every "/var/config/...", "/dev/..." the code opens
// lands in it; the real root comes back and the directory goes at the end. Header-only.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "sysenv/SysPath.h"
#include "sysenv/testing/TempDir.h"

namespace SysEnv {
namespace Testing {

class TempRoot : public TempDir {
 public:
  explicit TempRoot(const std::string& prefix = "kr") : TempDir(prefix) { SysEnv::SetRoot(Path()); }
  ~TempRoot() { SysEnv::SetRoot(""); }

  // A system path resolved under the root, its directories made.
  std::string File(const std::string& systemPath) const {
    const std::string p = SysEnv::Path(systemPath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path(), ec);
    return p;
  }
  // Writes a file at a system path under the root; its resolved path.
  std::string WriteFile(const std::string& systemPath, const std::string& text) const {
    const std::string p = File(systemPath);
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
};

}  // namespace Testing
}  // namespace SysEnv
