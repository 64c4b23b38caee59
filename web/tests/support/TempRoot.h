// Test support: a temporary path root for the test's own process, removed afterwards.
// Header-only; for tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sysenv/SysPath.h"

namespace UigateTest {

class TempRoot {
 public:
  // root: an existing directory to use (kept), or "" for a new one (removed at the end).
  explicit TempRoot(const std::string& root = std::string()) : m_path(root), m_owned(root.empty()) {
    if (m_owned) {
      char tmpl[] = "/tmp/uigrXXXXXX";
      m_path = mkdtemp(tmpl) ? tmpl : "";
    }
    SysEnv::SetRoot(m_path);
  }
  ~TempRoot() {
    SysEnv::SetRoot("");
    std::error_code ec;
    if (m_owned && !m_path.empty()) std::filesystem::remove_all(m_path, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& Path() const { return m_path; }
  // A system path resolved under the root, its directories made.
  std::string File(const std::string& systemPath) const {
    std::string p = SysEnv::Path(systemPath);
    std::error_code ec;
    std::filesystem::create_directories(p.substr(0, p.rfind('/')), ec);
    return p;
  }
  void Write(const std::string& systemPath, const std::string& text) const { std::ofstream(File(systemPath)) << text; }

 private:
  std::string m_path;
  bool m_owned;
};

}  // namespace UigateTest
