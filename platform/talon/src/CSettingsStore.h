// CSettingsStore: the settings database of the data engine (SQLite, WAL journal,
// synchronous FULL): saved variable values and the rows of persistent lists. Every write
// is one SQLite transaction (or part of one opened with Begin), so a crash never leaves
// half a change behind.
//
// Threads: not thread-safe; the engine calls it under its data mutex.
#pragma once

#include <map>
#include <string>

struct sqlite3;

namespace Talon {

class CSettingsStore {
 public:
  using Vars_t = std::map<std::string, std::map<std::string, std::string>>;  // label -> inst -> value
  struct Row_t {
    std::string listInst;
  };
  using Rows_t = std::map<std::string, std::map<std::string, Row_t>>;  // list -> row inst -> row

  CSettingsStore() = default;
  ~CSettingsStore();
  CSettingsStore(const CSettingsStore&) = delete;
  CSettingsStore& operator=(const CSettingsStore&) = delete;

  // Opens (creating the file and its directory when needed); false leaves it closed.
  bool Open(const std::string& path);
  bool IsOpen() const { return m_db != nullptr; }
  bool Load(Vars_t& vars, Rows_t& rows);

  // Transactions nest: only the outermost Begin/Commit pair reaches SQLite, so a helper
  // that groups its own writes can run inside a larger transaction. SQLite's transaction
  // starts with the first write, so a group that writes nothing never touches the file.
  // A failed write inside a transaction marks it failed: its Commit then rolls back and
  // answers false, and nothing of it is kept.
  bool Begin();
  bool Commit();
  void Rollback();
  // The reason of the last failure ("" when none).
  const std::string& LastError() const { return m_error; }

  // Begins on construction, commits on destruction (when open); a failed commit is
  // logged and rolled back.
  class Scope {
   public:
    explicit Scope(CSettingsStore& s, bool wanted = true) : m_store(s), m_on(wanted && s.IsOpen() && s.Begin()) {}
    ~Scope() {
      if (m_on) m_store.Commit();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    CSettingsStore& m_store;
    bool m_on;
  };

  bool PutVar(const std::string& label, const std::string& inst, const std::string& value);
  bool DeleteVar(const std::string& label, const std::string& inst);
  bool PutRow(const std::string& list, const std::string& listInst, const std::string& rowInst);
  bool DeleteRow(const std::string& list, const std::string& rowInst);

 private:
  bool Exec(const char* sql);
  // Starts SQLite's transaction before the first write of a Begin group.
  bool StartWrite();
  bool Run(const char* sql, const std::string& a, const std::string& b = std::string(),
           const std::string& c = std::string(), int count = 1);

  sqlite3* m_db = nullptr;
  int m_depth = 0;         // open Begin calls
  bool m_begun = false;    // SQLite's transaction of the group is open
  bool m_failed = false;   // a write of the group failed
  std::string m_error;
};

}  // namespace Talon
