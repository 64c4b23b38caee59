// Version registry of the framework server: named version records (name, label, version,
// extra text), in the order they were added. A second record of one name replaces it.
// Thread-safe (one mutex).
#pragma once

#include <string>
#include <vector>

namespace Talon {

class CParam;

class CVersions {
 public:
  struct Version_t {
    std::string name;
    std::string label;
    std::string version;
    std::string extra;
  };

  static void AddVersion(const std::string& name, const std::string& label,
                         const std::string& version, const std::string& extra);
  static std::vector<Version_t> GetVersions();
  // {name: {"label", "version", "extra"}}
  static CParam ToParam();
  static void Clear();
};

}  // namespace Talon
