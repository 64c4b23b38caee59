// CSettingsStore: SQLite tables "vars" (label, inst, value) and "rows" (list, rowinst,
// listinst). Values are bound as parameters, never pasted into SQL.
#include "CSettingsStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <log4cpp/Category.hh>

namespace Talon {

namespace {

// Keeps settings in SQLite through one connection, which Open must set up before reads or writes
// succeed. The four put and delete methods go through Run, which asks StartWrite to open SQLite's
// transaction at the first write of a Begin group. m_depth, m_begun and m_failed carry the group's
// state from Begin through the writes to the outermost Commit, which decides between COMMIT and
// ROLLBACK. A write outside a group commits by itself.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.CSettingsStore"); }

void MakeDirs(const std::string& path) {
  // The search starts at 1 to skip a leading slash: /a/b/c.db creates /a, then /a/b, and leaves
  // the last part for the file. Results are ignored, since existing directories are normal.
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    ::mkdir(path.substr(0, pos).c_str(), 0700);
  }
}

}  // namespace

CSettingsStore::~CSettingsStore() {
  if (m_db) sqlite3_close(m_db);
}

bool CSettingsStore::Open(const std::string& path) {
  MakeDirs(path);
  // The store holds password hashes: owner only, whatever the umask. SQLite gives its
  // journal files the database file's mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The mode given to open applies only to a new file, so fchmod also narrows one that already
  // existed.
  if (fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  // NOMUTEX turns off SQLite's own locking of the connection, so callers must not use it from two
  // threads at once.
  if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    Log().error("cannot open settings database %s: %s", path.c_str(), m_db ? sqlite3_errmsg(m_db) : "?");
    // SQLite can hand back a handle even when opening fails, and it still has to be closed.
    if (m_db) sqlite3_close(m_db);
    m_db = nullptr;
    return false;
  }
  // Set before the first statements, so that they too wait up to 5 seconds for another
  // connection's lock.
  sqlite3_busy_timeout(m_db, 5000);
  if (!Exec("PRAGMA journal_mode=WAL") || !Exec("PRAGMA synchronous=FULL") ||
      !Exec("CREATE TABLE IF NOT EXISTS vars(label TEXT NOT NULL, inst TEXT NOT NULL, value TEXT NOT NULL,"
            " PRIMARY KEY(label, inst))") ||
      !Exec("CREATE TABLE IF NOT EXISTS rows(list TEXT NOT NULL, rowinst TEXT NOT NULL, listinst TEXT NOT NULL,"
            " PRIMARY KEY(list, rowinst))")) {
    sqlite3_close(m_db);
    m_db = nullptr;
    return false;
  }
  return true;
}

bool CSettingsStore::Exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(m_db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before sqlite3_free releases it.
    m_error = err ? err : sqlite3_errmsg(m_db);
    Log().error("settings database: %s: %s", sql, m_error.c_str());
    sqlite3_free(err);
    return false;
  }
  return true;
}

bool CSettingsStore::StartWrite() {
  // Outside a group SQLite commits each statement alone, and a group already begun needs no second
  // BEGIN.
  if (m_depth == 0 || m_begun) return !m_failed;
  if (m_failed) return false;
  // IMMEDIATE takes the write lock now, so a busy database shows up here and not midway through
  // the group.
  m_begun = Exec("BEGIN IMMEDIATE");
  if (!m_begun) m_failed = true;
  return m_begun;
}

bool CSettingsStore::Run(const char* sql, const std::string& a, const std::string& b, const std::string& c,
                         int count) {
  if (!m_db || !StartWrite()) return false;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(m_db, sql, -1, &st, nullptr) != SQLITE_OK) {
    m_error = sqlite3_errmsg(m_db);
    Log().error("settings database: prepare %s: %s", sql, m_error.c_str());
    // Only a group remembers the failure, which makes its later writes stop in StartWrite.
    if (m_depth > 0) m_failed = true;
    return false;
  }
  const std::string* args[] = {&a, &b, &c};
  // SQLite numbers parameters from 1, hence i + 1. The explicit length keeps any zero bytes inside
  // a value.
  for (int i = 0; i < count; ++i)
    sqlite3_bind_text(st, i + 1, args[i]->data(), static_cast<int>(args[i]->size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    m_error = sqlite3_errmsg(m_db);
    Log().error("settings database: %s: %s", sql, m_error.c_str());
    if (m_depth > 0) m_failed = true;
    return false;
  }
  return true;
}

bool CSettingsStore::Load(Vars_t& vars, Rows_t& rows) {
  if (!m_db) return false;
  sqlite3_stmt* st = nullptr;
  // Holds st by reference, so the same helper serves both queries.
  auto text = [&st](int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    return std::string(t ? reinterpret_cast<const char*>(t) : "", static_cast<size_t>(sqlite3_column_bytes(st, col)));
  };
  if (sqlite3_prepare_v2(m_db, "SELECT label, inst, value FROM vars", -1, &st, nullptr) != SQLITE_OK) return false;
  while (sqlite3_step(st) == SQLITE_ROW) vars[text(0)][text(1)] = text(2);
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(m_db, "SELECT list, rowinst, listinst FROM rows", -1, &st, nullptr) != SQLITE_OK) return false;
  while (sqlite3_step(st) == SQLITE_ROW) rows[text(0)][text(1)].listInst = text(2);
  sqlite3_finalize(st);
  return true;
}

bool CSettingsStore::Begin() {
  if (!m_db) return false;
  // Only the outermost Begin resets the state; an inner one must keep a failure already recorded.
  if (m_depth == 0) {
    m_begun = false;
    m_failed = false;
    m_error.clear();
  }
  ++m_depth;
  return true;
}

bool CSettingsStore::Commit() {
  if (!m_db || m_depth == 0) return false;
  // An inner Commit just lowers the depth, say from 2 to 1, and its true doesn't mean the data is
  // saved.
  if (--m_depth > 0) return true;
  if (!m_begun) return !m_failed;  // nothing was written
  m_begun = false;
  if (!m_failed && Exec("COMMIT")) return true;
  // After a failed COMMIT SQLite may have ended the transaction already.
  if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
  m_failed = false;
  return false;
}

void CSettingsStore::Rollback() {
  if (!m_db) return;
  if (m_begun && !sqlite3_get_autocommit(m_db)) Exec("ROLLBACK");
  // Drops every nesting level at once, so a Commit still due from an enclosing group finds depth 0
  // and returns false.
  m_depth = 0;
  m_begun = false;
  m_failed = false;
}

bool CSettingsStore::PutVar(const std::string& label, const std::string& inst, const std::string& value) {
  return Run("INSERT OR REPLACE INTO vars(label, inst, value) VALUES(?1, ?2, ?3)", label, inst, value, 3);
}

bool CSettingsStore::DeleteVar(const std::string& label, const std::string& inst) {
  return Run("DELETE FROM vars WHERE label = ?1 AND inst = ?2", label, inst, std::string(), 2);
}

bool CSettingsStore::PutRow(const std::string& list, const std::string& listInst, const std::string& rowInst) {
  // The key is list and rowInst, so putting a known row again with another listInst replaces its
  // old entry.
  return Run("INSERT OR REPLACE INTO rows(list, rowinst, listinst) VALUES(?1, ?2, ?3)", list, rowInst, listInst, 3);
}

bool CSettingsStore::DeleteRow(const std::string& list, const std::string& rowInst) {
  // Removes only the row's entry; variables stored for that instance need their own DeleteVar
  // calls.
  return Run("DELETE FROM rows WHERE list = ?1 AND rowinst = ?2", list, rowInst, std::string(), 2);
}

}  // namespace Talon
