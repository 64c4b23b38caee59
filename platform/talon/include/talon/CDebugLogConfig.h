// Logging set-up of a framework program through log4cpp.
//
// Reads a log4cpp property file (resolved under the path root). When the file is missing
// or does not parse, the root category logs warnings and worse to standard error, so a
// program always has working categories. Built once on the main thread before other
// threads start; the destructor leaves log4cpp configured (threads may still log).
#pragma once

#include <string>

namespace Talon {

class CDebugLogConfig {
 public:
  explicit CDebugLogConfig(const std::string& configFile);
  ~CDebugLogConfig() = default;
  CDebugLogConfig(const CDebugLogConfig&) = delete;
  CDebugLogConfig& operator=(const CDebugLogConfig&) = delete;

  // True when the file was read; false when the fallback configuration is in use.
  bool IsLoaded() const { return m_loaded; }
  const std::string& GetConfigFile() const { return m_file; }

 private:
  std::string m_file;
  bool m_loaded = false;
};

}  // namespace Talon
