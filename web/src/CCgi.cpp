// The request wrapper (see CCgi.h).
#include "CCgi.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "CPrivateDir.h"
#include "DebugRecords.h"
#include "UigateLog.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

// The upload directory as the last look left it.
struct UploadDirState_t {
  std::string dir;
  timespec mtime{};
  // True at the start, so the first look in a process reads the directory.
  bool youngLeft = true;
};
// Shared by all CCgi objects of the process: what one request's walk found can spare the next
// request a walk.
UploadDirState_t s_uploadDir;

}  // namespace

CCgi::CCgi(const std::string& uploadPath, CRequestIo& io, const CRequestParser::StoreGate_t& gate)
    : m_UploadPath(uploadPath), m_Io(io) {
  // Stays empty when no upload path is given or the directory is not usable; the request is still
  // parsed then.
  std::string dir;
  if (!uploadPath.empty()) {
    std::string why;
    dir = ResolvePath(uploadPath);
    // 007 forbids access by others but not by the group: mode 0770 passes, 0775 does not (0775 &
    // 007 is 5).
    if (CPrivateDir::Prepare(dir, 007, why)) {
      if (MayHoldOldUploads(dir)) RemoveOldUploads(dir);
    } else {
      m_Log.error("upload directory not used: %s", why.c_str());
      dir.clear();
    }
  }
  if (!m_Values.Parse(io, dir, gate)) {
    m_Refused = true;
    m_Log.warn("request refused: %s", m_Values.Error().c_str());
  }
  WriteDebugRecords();
}

// A file that SaveFile moved is no longer at its stored path, so unlink finds nothing there and
// the moved file stays.
CCgi::~CCgi() {
  for (const auto& path : m_Values.StoredFiles()) ::unlink(path.c_str());
}

bool CCgi::MayHoldOldUploads(const std::string& dir) {
  struct stat st;
  // When in doubt, walk: a directory that cannot be examined counts as changed.
  if (::stat(dir.c_str(), &st) != 0) return true;
  // Any difference in time counts, not just a later one, so a clock set back does not hide a
  // change.
  return s_uploadDir.youngLeft || s_uploadDir.dir != dir || s_uploadDir.mtime.tv_sec != st.st_mtim.tv_sec ||
         s_uploadDir.mtime.tv_nsec != st.st_mtim.tv_nsec;
}

void CCgi::RemoveOldUploads(const std::string& dir) const {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  bool youngLeft = false;
  struct stat dirSt;
  // Taken before the removals below. They change the directory's time themselves, so a walk that
  // removed something is normally followed by one more.
  const bool known = ::fstat(::dirfd(d), &dirSt) == 0;
  const size_t prefixLen = std::strlen(CRequestParser::kUploadPrefix);
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (dirent* e = ::readdir(d)) {
    if (std::strncmp(e->d_name, CRequestParser::kUploadPrefix, prefixLen) != 0) continue;
    struct stat st;
    // Regular files only; a link is never followed nor removed.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    // The nanosecond part may be negative: now 10.2 s and a file of 8.9 s give 2 - 0.7 = 1.3 s,
    // old enough to remove. A file dated in the future has a negative age and counts as young.
    double age = static_cast<double>(now.tv_sec - st.st_mtim.tv_sec) + (now.tv_nsec - st.st_mtim.tv_nsec) / 1e9;
    if (age > kUploadKeepSeconds) ::unlinkat(::dirfd(d), e->d_name, 0);
    else youngLeft = true;
  }
  ::closedir(d);
  // The time read before the walk: a change during it shows as a change next time.
  s_uploadDir.dir = dir;
  // Without a known directory time the next look could not compare, so it is made to walk again.
  s_uploadDir.youngLeft = youngLeft || !known;
  if (known) s_uploadDir.mtime = dirSt.st_mtim;
}

void CCgi::WriteDebugRecords() const {
  if (!m_Log.isDebugEnabled()) return;
  DebugRecords::Write(m_Values.Values(), m_Values.Cookies());
}

std::string CCgi::GetREQValue(const std::string& name, const std::string& def) const {
  for (const auto& v : m_Values.Values())
    if (v.first == name) return v.second;
  // Only for a missing name; a value sent empty is returned empty.
  return def;
}

std::string CCgi::GetCookie(const std::string& name, const std::string& def) const {
  for (const auto& c : m_Values.Cookies())
    if (c.first == name) return c.second;
  return def;
}

bool CCgi::SaveFile(const std::string& field, const std::string& target) {
  m_Log.debug("%s(%i): name = %s, filename = %s", __FUNCTION__, __LINE__, field.c_str(), target.c_str());
  const std::string to = ResolvePath(target);
  // Done before the upload is looked up, so an existing target is gone even when the field has no
  // stored file and the result is false.
  std::remove(to.c_str());
  const std::string key = field + ".savepath";
  const std::string stored = GetREQValue(key, "");
  m_Log.debug("%s(%i): key = %s, savepath = %s ", __FUNCTION__, __LINE__, key.c_str(),
              stored.empty() ? "(null)" : stored.c_str());
  if (stored.empty()) return false;
  // rename does not cross file systems; on failure the stored file stays where it is until the
  // destructor removes it.
  return std::rename(stored.c_str(), to.c_str()) == 0;
}

std::string CCgi::UploadSystemPath(const std::string& stored) const {
  // Keeps only the last path component: an upload path "/up" and a stored "/root/up/f1" give
  // "/up/f1". Without a slash, rfind gives npos, and npos + 1 is 0, so the whole name is kept.
  return CPrivateDir::WithSlash(m_UploadPath) + stored.substr(stored.rfind('/') + 1);
}

std::string CCgi::GetFilename(const std::string& field) const { return GetREQValue(field + ".filename", ""); }

}  // namespace Talon
