// CProfile: names of stored profiles (files in PROFILES_DIR with the extension PROFILE_EXT).
// Stateless; any thread.
#pragma once

#include <string>

namespace Talon {

class CProfile {
 public:
  // The file name of the profile called name ("name.pfl"; name may already end in ".pfl")
  // when that file exists in PROFILES_DIR; empty otherwise, and for a name holding a path
  // separator or "..".
  static std::string GetProfileWithExt(const std::string& name);
};

}  // namespace Talon
