// Test helper: a short temporary path root, removed afterwards; the simulated board is on
// so host commands are recorded, never run.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "sysenv/CommandRunner.h"
#include "sysenv/SysPath.h"

class TempRoot {
 public:
  TempRoot() {
    char tmpl[] = "/tmp/tsrXXXXXX";
    m_path = mkdtemp(tmpl) ? tmpl : "";
    SysEnv::SetRoot(m_path);
    SysEnv::SetSimulated(true);
    SysEnv::CommandRunner::Instance().ClearRecorded();
  }
  ~TempRoot() {
    SysEnv::SetRoot("");
    std::error_code ec;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  const std::string& Path() const { return m_path; }
  // Makes the directories of a system path under the root and gives the resolved path.
  std::string File(const std::string& systemPath) const {
    std::string p = SysEnv::Path(systemPath);
    std::error_code ec;
    std::filesystem::create_directories(p.substr(0, p.rfind('/')), ec);
    return p;
  }

 private:
  std::string m_path;
};
