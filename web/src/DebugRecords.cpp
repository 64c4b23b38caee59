// Request records of debug runs (see DebugRecords.h).
#include "DebugRecords.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "CPrivateDir.h"
#include "PercentEncode.h"
#include "UigateLog.h"
#include "sysenv/SysPath.h"

namespace Talon {

namespace {

// Matches exact, case-sensitive names. A new field that carries a secret must be added here, or
// its value is written out in debug runs.
bool IsSecret(const std::string& name) { return name == "pass" || name == "sid" || name == "params"; }

void WriteFile(const std::string& path, const DebugRecords::Pairs_t& pairs) {
  std::string text;
  for (const auto& p : pairs)
    text += DebugRecords::Encode(p.first) + "=" + (IsSecret(p.first) ? std::string() : DebugRecords::Encode(p.second)) + "\n";
  // O_TRUNC keeps only the last request, and O_NOFOLLOW makes the open fail if the name is a
  // symbolic link. The mode given here counts only when the file is created, hence the fchmod
  // after it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    m_Log.error("cannot write %s: %s", path.c_str(), std::strerror(errno));
    return;
  }
  ::fchmod(fd, 0600);
  const char* data = text.data();
  size_t left = text.size();
  // write() may take only part of the data, so the loop goes on from where it stopped; a call
  // interrupted by a signal is repeated.
  while (left > 0) {
    ssize_t w = ::write(fd, data, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    data += w;
    left -= static_cast<size_t>(w);
  }
  ::close(fd);
}

}  // namespace

std::string DebugRecords::Encode(const std::string& text) { return PercentEncode(text, IsUnreserved); }

void DebugRecords::Write(const Pairs_t& values, const Pairs_t& cookies) {
  const std::string dir = SysEnv::Path(kDir);
  std::string why;
  // The directory is prepared before either file is opened; if that fails, neither is written.
  if (!CPrivateDir::Prepare(dir, 077, why)) {
    m_Log.error("request records not written: %s", why.c_str());
    return;
  }
  WriteFile(dir + "cgi.txt", values);
  WriteFile(dir + "cgi-cookies.txt", cookies);
}

}  // namespace Talon
