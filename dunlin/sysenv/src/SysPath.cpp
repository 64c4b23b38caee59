/*
 * Keeps one process-wide path root and simulated flag, first read from the environment and
 * changeable later, and puts the root before absolute paths. The accessors share one mutex-guarded
 * state, built on first use.
 */
#include "sysenv/SysPath.h"

#include <cstdlib>
#include <mutex>

namespace SysEnv {
namespace {

struct State {
  std::mutex lock;
  std::string root;
  bool simulated = false;

  State() {
    const char* r = std::getenv(kRootVariable);
    root = Normalise(r ? r : "");
    const char* s = std::getenv(kSimulatedVariable);
    simulated = s && std::string(s) == "1";
  }

  // Dropping trailing slashes lets Path append directly: "/tmp/x/" becomes "/tmp/x", and "/"
  // becomes "", which leaves system paths unchanged.
  static std::string Normalise(std::string r) {
    while (!r.empty() && r.back() == '/') r.pop_back();
    return r;
  }
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

std::string Root() {
  State& s = TheState();
  std::lock_guard<std::mutex> g(s.lock);
  return s.root;
}

void SetRoot(const std::string& root) {
  State& s = TheState();
  std::lock_guard<std::mutex> g(s.lock);
  s.root = State::Normalise(root);
}

std::string Path(const std::string& systemPath) {
  if (systemPath.empty() || systemPath[0] != '/') return systemPath;
  return Root() + systemPath;
}

bool IsSimulated() {
  State& s = TheState();
  std::lock_guard<std::mutex> g(s.lock);
  return s.simulated;
}

void SetSimulated(bool simulated) {
  State& s = TheState();
  std::lock_guard<std::mutex> g(s.lock);
  s.simulated = simulated;
}

}  // namespace SysEnv
