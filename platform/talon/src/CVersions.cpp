// Version registry of the framework server (see CVersions.h).
#include "talon/CVersions.h"

#include <mutex>

#include "talon/CParam.h"

namespace Talon {

namespace {

// A function-local static is built on first use, so versions can be registered even while other
// modules' static objects are being constructed.
std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}
std::vector<CVersions::Version_t>& List() {  // guarded by Lock()
  static std::vector<CVersions::Version_t> list;
  return list;
}

}  // namespace

// The name is the key: adding it again replaces the entry in place, keeping its position.
void CVersions::AddVersion(const std::string& name, const std::string& label,
                           const std::string& version, const std::string& extra) {
  std::lock_guard<std::mutex> guard(Lock());
  for (Version_t& v : List()) {
    if (v.name == name) {
      v = Version_t{name, label, version, extra};
      return;
    }
  }
  List().push_back(Version_t{name, label, version, extra});
}

std::vector<CVersions::Version_t> CVersions::GetVersions() {
  std::lock_guard<std::mutex> guard(Lock());
  return List();
}

// Works on the copy from GetVersions, so the lock is not held while the object is built.
CParam CVersions::ToParam() {
  CParam out(PARAM_OBJECT);
  for (const Version_t& v : GetVersions()) {
    CParam& e = out[v.name];
    e["label"] = v.label;
    e["version"] = v.version;
    e["extra"] = v.extra;
  }
  return out;
}

void CVersions::Clear() {
  std::lock_guard<std::mutex> guard(Lock());
  List().clear();
}

}  // namespace Talon
