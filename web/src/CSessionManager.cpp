// Web sessions (see CSessionManager.h).
#include "CSessionManager.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "CCgi.h"
#include "CPrivateDir.h"
#include "UigateLog.h"
#include "talon/InternalUsers.h"
#include "talon/TalonPaths.h"
#include "talon/TalonSocketPath.h"

namespace Talon {

namespace {

const char* const kSuffix = ".sess";
CSessionManager::Clock_t s_clock = nullptr;

// "<sid>.sess" with a well-formed sid: the only names sessions have.
bool IsSessionName(const char* name, std::string& sid) {
  size_t n = std::strlen(name);
  const size_t suffix = std::strlen(kSuffix);
  if (n != CSessionManager::kSidLength + suffix || std::strcmp(name + CSessionManager::kSidLength, kSuffix) != 0)
    return false;
  sid.assign(name, CSessionManager::kSidLength);
  return CSessionManager::IsValidSid(sid);
}

uint64_t Distance(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

}  // namespace

CSessionManager::CSessionManager() : m_IdleLimit(kIdleLimit) {
  m_Dir = CPrivateDir::WithSlash(ResolvePath(SESS_DIR));
  std::string why;
  m_Usable = CPrivateDir::Prepare(m_Dir, 077, why);
  if (!m_Usable) m_Log.error("session directory not used: %s", why.c_str());
}

CSessionManager::~CSessionManager() = default;

void CSessionManager::SetClock(Clock_t clock) { s_clock = clock; }

uint64_t CSessionManager::GetTimestamp() {
  return s_clock ? s_clock() : static_cast<uint64_t>(::time(nullptr));
}

bool CSessionManager::IsValidSid(const std::string& sid) {
  return sid.size() == kSidLength && sid.find_first_not_of(kAlphabet) == std::string::npos;
}

std::string CSessionManager::GenerateSid(unsigned length) {
  // 248 = 4 * 62: bytes from 248 up would favour the first characters, so they are drawn again.
  const size_t n = std::strlen(kAlphabet);
  std::string sid;
  unsigned char buf[64];
  while (sid.size() < length) {
    ssize_t got = ::getrandom(buf, sizeof(buf), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::string();
    for (ssize_t i = 0; i < got && sid.size() < length; ++i)
      if (buf[i] < 248) sid += kAlphabet[buf[i] % n];
  }
  return sid;
}

bool CSessionManager::ReadSession(const std::string& sid, CParam& session) const {
  if (!m_Usable || !IsValidSid(sid)) return false;
  int fd = ::open((m_Dir + sid + kSuffix).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  std::string text;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileBytes;
  if (ok) {
    char buf[kMaxFileBytes + 1];
    ssize_t n = ::read(fd, buf, sizeof(buf));
    ok = n >= 0 && static_cast<size_t>(n) <= kMaxFileBytes;
    if (ok) text.assign(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  CParam s;
  if (!ok || !s.Deserialize(text) || !s.IsObject()) return false;
  const std::string user = s["user"].IsString() ? s["user"].ToString() : std::string();
  if (user.empty() || IsInternalUser(user) || !s["sid"].IsString() || s["sid"].ToString() != sid) return false;
  session = s;
  return true;
}

CRet CSessionManager::GetUsername(CCgi& cgi) {
  CRet ret("Session doesn't exist.", false, 0);
  CheckExpiredSessions();
  const std::string sid = cgi.GetREQValue("sid", "");
  CParam session;
  if (!ReadSession(sid, session)) {
    cgi.Write(kCookieGone);
    return ret;
  }
  if (IsSessionExpired(session)) {
    cgi.Write(kCookieGone);
    ExpireSession(sid);
    return ret;
  }
  ret.Succeed("", CParam(session["user"].ToString()), 0);
  // Rewritten only once "accessed" lies kRefreshStep or more from now: the idle limit
  // needs no exact second, and a rewrite costs more than the rest of a read.
  const uint64_t now = GetTimestamp();
  const int64_t accessed = static_cast<const CParam&>(session)["accessed"].ToInt64(0);
  if (accessed < 0 || Distance(static_cast<uint64_t>(accessed), now) >= static_cast<uint64_t>(kRefreshStep)) {
    session["accessed"] = static_cast<unsigned long long>(now);
    RefreshSession(session);
  }
  return ret;
}

std::string CSessionManager::CreateSession(const std::string& user) {
  if (!m_Usable) return std::string();
  // One user never holds more than kMaxUserSessions: the oldest ends first.
  std::vector<std::pair<uint64_t, std::string>> own;  // (created, sid)
  size_t total = ListSessions(user, own);
  if (own.size() >= kMaxUserSessions) {
    std::sort(own.begin(), own.end());
    for (size_t i = 0; i + kMaxUserSessions <= own.size(); ++i)
      if (ExpireSession(own[i].second)) --total;
  }
  // Room is kept for the administrator, so that no other account can fill the table.
  const size_t cap = user == kAdministrator ? kMaxSessions : kMaxSessions - kAdministratorRoom;
  if (total >= cap) {
    CheckExpiredSessions(true);
    if (CountSessions() >= cap) {
      m_Log.error("%zu sessions exist: no new session for %s", cap, user.c_str());
      return std::string();
    }
  }
  const std::string sid = GenerateSid(kSidLength);
  if (sid.size() != kSidLength) return std::string();
  const unsigned long long now = GetTimestamp();
  CParam session(PARAM_OBJECT);
  session["user"] = user;
  session["sid"] = sid;
  session["created"] = now;
  session["accessed"] = now;
  return SaveSession(session) ? sid : std::string();
}

size_t CSessionManager::ListSessions(const std::string& user, std::vector<std::pair<uint64_t, std::string>>& own) const {
  DIR* d = ::opendir(m_Dir.c_str());
  if (!d) return 0;
  size_t n = 0;
  std::string sid;
  CParam session;
  while (dirent* e = ::readdir(d)) {
    if (!IsSessionName(e->d_name, sid)) continue;
    ++n;
    if (ReadSession(sid, session) && session["user"].ToString() == user)
      own.emplace_back(session["created"].ToUInt64(0), sid);
  }
  ::closedir(d);
  return n;
}

bool CSessionManager::SaveSession(const CParam& session) {
  const std::string sid = session["sid"].ToString();
  if (!m_Usable || !IsValidSid(sid)) return false;
  if (session.SerializeToFile(m_Dir + sid + kSuffix, false, 0600, false)) return true;
  m_Log.error("session %s.. not saved: %s", sid.substr(0, 4).c_str(), std::strerror(errno));
  return false;
}

bool CSessionManager::RefreshSession(const CParam& session) {
  const std::string sid = session["sid"].ToString();
  if (!m_Usable || !IsValidSid(sid)) return false;
  const std::string path = m_Dir + sid + kSuffix;
  // The directory is private: a name unique to this process and call is enough.
  static std::atomic<unsigned long> s_serial{0};
  const std::string tmp = path + ".tmp" + std::to_string(::getpid()) + "." + std::to_string(++s_serial);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  const std::string text = session.Serialize(false);
  const ssize_t n = ::write(fd, text.data(), text.size());
  int err = n == static_cast<ssize_t>(text.size()) ? 0 : n < 0 ? errno : EIO;
  if (::close(fd) != 0 && err == 0) err = errno;
  // Swapped in only while the session file still exists: a logout or expiry by another
  // request meanwhile stays done. The swap also spares ext4 the data flush that a rename
  // over an existing file starts.
  if (err == 0 && ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    err = errno;
    // A file system without the swap: replaced as a new session is written.
    if ((err == EINVAL || err == ENOSYS) && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  }
  ::unlink(tmp.c_str());  // after the swap it holds the old contents
  if (err != 0 && err != ENOENT) {
    m_Log.error("session %s.. not refreshed: %s", sid.substr(0, 4).c_str(), std::strerror(err));
  }
  return err == 0;
}

bool CSessionManager::ExpireSession(const std::string& sid) {
  if (!m_Usable || !IsValidSid(sid)) return false;
  return ::unlink((m_Dir + sid + kSuffix).c_str()) == 0;
}

bool CSessionManager::IsSessionExpired(const CParam& session) const {
  int64_t accessed = session["accessed"].ToInt64(0);
  if (accessed < 0) return true;
  return Distance(static_cast<uint64_t>(accessed), GetTimestamp()) > static_cast<uint64_t>(m_IdleLimit);
}

bool CSessionManager::IsLive(const std::string& sid) const {
  CParam session;
  return ReadSession(sid, session) && !IsSessionExpired(session);
}

size_t CSessionManager::CountSessions() const {
  DIR* d = ::opendir(m_Dir.c_str());
  if (!d) return 0;
  size_t n = 0;
  std::string sid;
  while (dirent* e = ::readdir(d))
    if (IsSessionName(e->d_name, sid)) ++n;
  ::closedir(d);
  return n;
}

void CSessionManager::CheckExpiredSessions(bool force) {
  if (!m_Usable) return;
  const uint64_t now = GetTimestamp();
  const std::string stamp = m_Dir + kSweepStamp;
  struct stat st;
  if (!force && ::lstat(stamp.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      Distance(static_cast<uint64_t>(st.st_mtime), now) < static_cast<uint64_t>(kSweepInterval))
    return;
  // Claim this minute's sweep for every process sharing the directory.
  int fd = ::open(stamp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    timespec times[2] = {{static_cast<time_t>(now), 0}, {static_cast<time_t>(now), 0}};
    ::futimens(fd, times);
    ::close(fd);
  }
  DIR* d = ::opendir(m_Dir.c_str());
  if (!d) return;
  std::string sid;
  while (dirent* e = ::readdir(d)) {
    if (!IsSessionName(e->d_name, sid)) continue;
    // A file written within the idle limit holds a live session: not read.
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        Distance(static_cast<uint64_t>(st.st_mtime), now) <= static_cast<uint64_t>(m_IdleLimit))
      continue;
    CParam session;
    if (ReadSession(sid, session) && IsSessionExpired(session)) ExpireSession(sid);
  }
  ::closedir(d);
}

}  // namespace Talon
