// CTalonFile: a JSON document read from a file; Body holds the parsed document (empty
// when the file is missing or not JSON). The path is used as given: resolve system paths
// with SysEnv::Path() first.
#pragma once

#include <string>

#include "talon/CParam.h"

namespace Talon {

class CTalonFile {
 public:
  CTalonFile() = default;
  explicit CTalonFile(const std::string& path) : m_path(path) { m_ok = Body.DeserializeFile(path); }

  bool IsValid() const { return m_ok; }
  const std::string& Path() const { return m_path; }
  // Writes Body back (atomically: temporary file, then rename).
  bool Save() const { return !m_path.empty() && Body.SerializeToFile(m_path); }

  CParam Body;

 private:
  std::string m_path;
  bool m_ok = false;
};

}  // namespace Talon
