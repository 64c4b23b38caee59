// Test support: a new empty directory of the test's own, removed with everything in it
// when the object goes. Short paths under /tmp, so local socket addresses made in it stay
// under their 107-character limit. TempRoot.h makes one the system's path root as well.
// Header-only; for tests and benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace SysEnv {
namespace Testing {

class TempDir {
 public:
  // prefix: the first letters of the directory's name (says whose it is in /tmp).
  explicit TempDir(const std::string& prefix = "kt") {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(&pattern[0]) != nullptr) m_Path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!m_Path.empty()) std::filesystem::remove_all(m_Path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // False when the directory could not be made (Path() is then "").
  bool Ok() const { return !m_Path.empty(); }
  const std::string& Path() const { return m_Path; }
  // The path of a name inside the directory.
  std::string operator/(const std::string& name) const { return m_Path + "/" + name; }
  // Writes a file inside the directory (its directories made); its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = *this / name;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  std::string m_Path;
};

}  // namespace Testing
}  // namespace SysEnv
