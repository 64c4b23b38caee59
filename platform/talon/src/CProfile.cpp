// Names of stored profiles (see CProfile.h).
#include "talon/CProfile.h"

#include <sys/stat.h>

#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

std::string CProfile::GetProfileWithExt(const std::string& name) {
  // Path separators and ".." are refused, so the name cannot lead out of the profiles directory.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos) {
    return std::string();
  }
  const std::string ext = PROFILE_EXT;
  std::string file = name;
  // The extension is added only when missing. A name equal to the extension itself also gets it,
  // since nothing would stand before it.
  if (file.size() <= ext.size() || file.compare(file.size() - ext.size(), ext.size(), ext) != 0) file += ext;
  struct stat st;
  // Only an existing regular file counts; a directory of that name gives an empty result.
  if (stat(ResolvePath(PROFILES_DIR + file).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::string();
  return file;
}

}  // namespace Talon
