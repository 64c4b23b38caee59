// CSessionManager: web sessions, one file per session in SESS_DIR (resolved under the
// path root): "<sid>.sess" holding {"user", "sid", "created", "accessed"} (times in UTC
// seconds). A session is live while its last use ("accessed") lies at most 1800 seconds
// from now, either way: a clock set back also ends it.
//
// Session ids are bearer tokens: 32 characters of a 62-character alphabet drawn from the
// kernel's random source, checked against the alphabet before any file access. SESS_DIR
// is made 0700 and used only when it is ours, private and not a link; files are written
// 0600 through a temporary file and a rename (without fsync: a refresh lost at power-off
// only logs a user out). A refresh swaps the new file in only while the old one still
// exists, and is skipped while "accessed" lies less than kRefreshStep seconds from now (a
// session may so end up to that much before 1800 seconds of idleness).
//
// Sweeps of expired sessions run at most once a minute (the time of a stamp file in
// SESS_DIR, shared by every process) and read only files whose modification time lies
// more than the idle limit from now. At most kMaxUserSessions sessions per user: a login
// beyond that ends the user's oldest (by "created"). At most kMaxSessions session files,
// the last kAdministratorRoom of them for kAdministrator: a login beyond that sweeps
// first, then fails. A login reads every session file (to count the user's own). A session file that does not parse, exceeds 4 KiB, is
// not named like a session, lacks "user" or a "sid" equal to its name, or names an
// internal user, is ignored by lookups and sweeps.
//
// One manager per request (Authenticate, Logout); no state beyond the idle limit and the
// directory check. Threads: one request, one thread; several processes may share the
// directory (no locking: the last writer of a session wins, but never brings back a
// session another request removed).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "talon/CParam.h"
#include "talon/CRet.h"

namespace Talon {

class CCgi;

class CSessionManager {
 public:
  static constexpr unsigned kSidLength = 32;
  static constexpr const char* kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  static constexpr int kIdleLimit = 1800;
  static constexpr int kSweepInterval = 60;
  static constexpr int kRefreshStep = 30;
  static constexpr size_t kMaxSessions = 10000;
  static constexpr size_t kMaxUserSessions = 16;
  static constexpr size_t kAdministratorRoom = 100;
  static constexpr const char* kAdministrator = "admin";
  static constexpr size_t kMaxFileBytes = 4096;
  static constexpr const char* kSweepStamp = ".sweep";
  static constexpr const char* kCookieGone = "Set-Cookie: user=deleted; path=/; expires=Thu, 01 Jan 1970 00:00:00 GMT\n";

  CSessionManager();
  virtual ~CSessionManager();

  // The request's session user (value; empty message), or failure "Session doesn't
  // exist." (code 0), after the cookie-deletion header line was written.
  CRet GetUsername(CCgi& cgi);
  // A new session of user; its id, or "" when it could not be stored.
  std::string CreateSession(const std::string& user);
  // Writes the session object to its file; false when that failed.
  bool SaveSession(const CParam& session);
  // Rewrites the session's existing file; false, with nothing written, when the file is
  // gone (a logout or expiry by another request between the read and this write).
  bool RefreshSession(const CParam& session);
  // Removes the session's file; true when removed.
  bool ExpireSession(const std::string& sid);
  bool IsSessionExpired(const CParam& session) const;
  // Whether sid names a live session (nothing is written or removed).
  bool IsLive(const std::string& sid) const;
  // The sweep (at most once per kSweepInterval unless forced).
  void CheckExpiredSessions(bool force = false);
  static std::string GenerateSid(unsigned length);
  // Now, in UTC seconds.
  static uint64_t GetTimestamp();

  static bool IsValidSid(const std::string& sid);
  bool IsUsable() const { return m_Usable; }
  // Test seam: the clock of GetTimestamp (nullptr: the system clock).
  using Clock_t = uint64_t (*)();
  static void SetClock(Clock_t clock);

 private:
  // Reads and checks one session file; false when it is no session.
  bool ReadSession(const std::string& sid, CParam& session) const;
  size_t CountSessions() const;
  // Every session file (the count) and, in own, the sessions of user (created, sid).
  size_t ListSessions(const std::string& user, std::vector<std::pair<uint64_t, std::string>>& own) const;

  int32_t m_IdleLimit;
  std::string m_Dir;  // resolved, with "/"
  bool m_Usable = false;
};

}  // namespace Talon
