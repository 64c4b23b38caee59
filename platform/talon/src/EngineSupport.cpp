// Internal helpers of the data engine: patterns, delivery locks, live engines, thread
// attachment and the handler/sink destructors that depend on them.
#include "EngineSupport.h"

#include <memory>
#include <set>
#include <unordered_map>

#include "talon/CDataEngine.h"
#include "talon/CServerDataEngine.h"
#include "talon/IManagedEventSink.h"
#include "talon/ITalonHandler.h"

namespace Talon {
namespace Engine {

bool LikeMatch(const std::string& pattern, const std::string& text) {
  // Iterative wildcard match with backtracking to the last "%".
  size_t p = 0, t = 0, starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '_' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '%') {
      starP = p++;
      starT = t;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '%') ++p;
  return p == pattern.size();
}

namespace {

struct LockEntry_t {
  std::recursive_mutex mutex;
  unsigned users = 0;  // threads holding or awaiting it; guarded by Locks_t::mutex
};

struct Locks_t {
  std::mutex mutex;  // guards map and the users counts
  std::unordered_map<const void*, LockEntry_t> map;
};

Locks_t& Locks() {
  static Locks_t* locks = new Locks_t;  // never destroyed: used by static destructors too
  return *locks;
}

struct Engines_t {
  std::mutex mutex;  // guards set
  std::set<CServerDataEngine*> set;
};

Engines_t& Engines() {
  static Engines_t* engines = new Engines_t;
  return *engines;
}

thread_local int t_attached = 0;

}  // namespace

ObjectLock::ObjectLock(const void* object) : m_object(object) {
  Locks_t& l = Locks();
  {
    std::lock_guard<std::mutex> lock(l.mutex);
    LockEntry_t& entry = l.map[object];  // nodes keep their place while the map grows
    ++entry.users;
    m_mutex = &entry.mutex;
  }
  m_mutex->lock();
}

ObjectLock::~ObjectLock() {
  m_mutex->unlock();
  Locks_t& l = Locks();
  std::lock_guard<std::mutex> lock(l.mutex);
  auto it = l.map.find(m_object);
  if (it != l.map.end() && --it->second.users == 0) l.map.erase(it);
}

size_t ObjectLock::LiveCount() {
  std::lock_guard<std::mutex> lock(Locks().mutex);
  return Locks().map.size();
}

void RegisterEngine(CServerDataEngine* engine) {
  std::lock_guard<std::mutex> lock(Engines().mutex);
  Engines().set.insert(engine);
}

void UnregisterEngine(CServerDataEngine* engine) {
  std::lock_guard<std::mutex> lock(Engines().mutex);
  Engines().set.erase(engine);
}

void ForEachEngine(const std::function<void(CServerDataEngine&)>& fn) {
  std::lock_guard<std::mutex> lock(Engines().mutex);
  for (auto* e : Engines().set) fn(*e);
}

int& AttachCount() { return t_attached; }

}  // namespace Engine

void CDataEngine::AttachThread() { ++Engine::AttachCount(); }
void CDataEngine::DetachThread() {
  if (Engine::AttachCount() > 0) --Engine::AttachCount();
}
bool CDataEngine::IsThreadAttached() { return Engine::AttachCount() > 0; }

ITalonHandler::~ITalonHandler() {
  Engine::ForEachEngine([this](CServerDataEngine& e) { e.ForgetHandler(this); });
}

IManagedEventSink::~IManagedEventSink() {
  Engine::ForEachEngine([this](CServerDataEngine& e) { e.UnsubscribeAll(this); });
}

}  // namespace Talon
