// Internal helpers of the data engine: pattern matching, the per-object delivery locks
// and the list of live engines (so destroyed sinks and handlers leave every engine).
//
// Threads: all functions are safe from any thread; each registry has its own mutex.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace Talon {

class CServerDataEngine;

namespace Engine {

// SQL-LIKE match: "%" any run (also empty), "_" exactly one character.
bool LikeMatch(const std::string& pattern, const std::string& text);
inline bool HasWildcard(const std::string& s) { return s.find_first_of("%_") != std::string::npos; }

// Holds, for its scope, the re-entrant lock that serializes deliveries to one object (key:
// the most-derived object's address). A lock exists only while a thread holds or awaits
// it, so objects long gone (a client's sinks, rows' handlers) leave nothing behind.
class ObjectLock {
 public:
  explicit ObjectLock(const void* object);
  ~ObjectLock();
  ObjectLock(const ObjectLock&) = delete;
  ObjectLock& operator=(const ObjectLock&) = delete;

  // Objects whose lock is held or awaited now.
  static size_t LiveCount();

 private:
  const void* m_object;
  std::recursive_mutex* m_mutex;
};

void RegisterEngine(CServerDataEngine* engine);
void UnregisterEngine(CServerDataEngine* engine);
// Runs fn on every live engine (under the registry's mutex).
void ForEachEngine(const std::function<void(CServerDataEngine&)>& fn);

// The calling thread's attachment count (CDataEngine::AttachThread).
int& AttachCount();

}  // namespace Engine
}  // namespace Talon
