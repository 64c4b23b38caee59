// A temporary directory for one test, removed with everything in it afterwards. Short
// paths, so local socket addresses stay under their 107-character limit.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

class PortabilityTestDir {
 public:
  PortabilityTestDir() {
    std::string base = testing::TempDir();
    if (base.empty() || base.back() != '/') base += '/';
    std::vector<char> pattern(base.begin(), base.end());
    const char suffix[] = "dl-XXXXXX";
    pattern.insert(pattern.end(), suffix, suffix + sizeof suffix);
    if (mkdtemp(pattern.data()) != nullptr) m_Path = pattern.data();
  }
  ~PortabilityTestDir() {
    if (!m_Path.empty()) nftw(m_Path.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  PortabilityTestDir(const PortabilityTestDir&) = delete;
  PortabilityTestDir& operator=(const PortabilityTestDir&) = delete;

  bool Ok() const { return !m_Path.empty(); }
  std::string operator/(const std::string& name) const { return m_Path + "/" + name; }
  const std::string& Path() const { return m_Path; }

 private:
  static int Remove(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }
  std::string m_Path;
};
