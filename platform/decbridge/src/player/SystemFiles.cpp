// Property file and upgrade packages.
#include "SystemFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "CEnvBlock.h"
#include "decbridge/decbridge.h"
#include "sysenv/SysPath.h"

namespace DecBridge {

// Both paths pass through SysEnv::Path before they are opened.
const char* const kPropertyFile = "/data/decbridge.properties";
const char* const kVersionFile = "/system/vendor/etc/version";

std::string ReadProperty(const std::string& name, const std::string& defaultValue) {
  XP::CEnvBlock block(SysEnv::Path(kPropertyFile).c_str());
  return block.GetValue(name, defaultValue);
}

namespace {

bool IsText(const std::string& s) {
  // Tab, line ends and 0x20 to 0x7E pass. A zero byte or a byte of 0x80 and above, as in UTF-8
  // accents, makes the text fail.
  for (unsigned char c : s)
    if (!(c == '\n' || c == '\r' || c == '\t' || (c >= 0x20 && c < 0x7F)))
      return false;
  return true;
}

// The value of key in a key=value text; empty when absent.
std::string ValueOf(const std::string& text, const std::string& key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    // Lines may end in CR LF; the CR must not become part of the value.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    size_t eq = line.find('=');
    // The whole part before the first equals sign must match, so version2=1 is not taken for
    // version. Later equals signs belong to the value: version=a=b gives a=b. The first matching
    // line wins.
    if (eq != std::string::npos && line.compare(0, eq, key) == 0 && eq == key.size())
      return line.substr(eq + 1);
    at = end + 1;
  }
  return std::string();
}

bool WriteWhole(const std::string& path, const std::string& text) {
  // The temporary lies beside the target, so the rename stays within one directory and replaces
  // the old file in one step. The process id keeps two processes from sharing a name.
  std::string temporary = path + ".new." + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  // A short write counts as failure. The data is synced before the rename, so the final name does
  // not come to stand for unwritten content.
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
  // The close comes first in the expression so that it runs even after a failed write.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0)
    return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

int InstallPackage(const char* path, uint64_t& size, std::string& version) {
  // Cleared first, because system_upgrade reports the size after a failure as well.
  size = 0;
  if (path == nullptr || path[0] != '/')
    return DB_ERR_INVALID_PARAM;
  int fd = open(SysEnv::Path(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return DB_ERR_IO;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return DB_ERR_IO;
  }
  size = static_cast<uint64_t>(st.st_size);
  // The limit is tested before a buffer of that size is allocated.
  if (size == 0 || size > DB_UPGRADE_PACKAGE_MAX) {
    close(fd);
    return DB_ERR_PACKAGE;
  }
  std::string text(static_cast<size_t>(size), '\0');
  ssize_t got = read(fd, &text[0], text.size());
  close(fd);
  if (got != static_cast<ssize_t>(text.size()))
    return DB_ERR_IO;
  if (!IsText(text))
    return DB_ERR_PACKAGE;
  version = ValueOf(text, "version");
  // A version line with nothing after the equals sign is refused like a missing one.
  if (version.empty())
    return DB_ERR_PACKAGE;
  // The complete package text becomes the version file, and the earlier checks ensure that a
  // refused package leaves the old one in place.
  if (!WriteWhole(SysEnv::Path(kVersionFile), text))
    return DB_ERR_IO;
  return DB_SUCCESS;
}

}  // namespace DecBridge
