// CVarSpecFactory: the process-wide data model, loaded lazily from the model directory.
#include "talon/CVarSpecFactory.h"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>

#include <log4cpp/Category.hh>

#ifndef TALON_DEFAULT_MODEL_DIR
// The build can define another directory; at run time TALON_MODEL_DIR takes precedence over
// either.
#define TALON_DEFAULT_MODEL_DIR "/usr/share/talon/model"
#endif

namespace Talon {

namespace {

log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.CVarSpecFactory"); }

// The single model shared by the process. The two atomics can be read without the mutex; the maps
// cannot.
struct Model_t {
  std::recursive_mutex mutex;  // guards everything below; recursive: loading declares
  // Set before loading starts, so a nested call on the same thread would not start a second load.
  bool loaded = false;
  std::atomic<bool> ready{false};  // set once the default model is in
  // Raised with each change so that holders of copied specifications can tell they are stale. It
  // starts at 1, so the specGen of 0 in a new Label_t does not match and the first use fetches the
  // specification.
  std::atomic<uint64_t> generation{1};
  std::string dir;
  std::map<std::string, CVarSpec> vars;
  std::map<std::string, CGroupSpec> groups;
};

Model_t& TheModel() {
  static Model_t model;
  return model;
}

bool LoadDirLocked(Model_t& m, const std::string& dir);

// Loads the default model once, on the first lookup or declaration.
Model_t& Loaded() {
  Model_t& m = TheModel();
  // The fast path once loading is over. The acquire pairs with the release store below, so a
  // thread that sees ready also sees the filled maps. The mutex is not held on return; callers
  // lock it themselves before touching the maps.
  if (m.ready.load(std::memory_order_acquire)) return m;
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  if (!m.loaded) {
    m.loaded = true;
    m.dir = CVarSpecFactory::ModelDir();
    // The result is ignored: a missing directory or bad file is logged, and the model counts as
    // loaded with whatever was read. It is not tried again.
    LoadDirLocked(m, m.dir);
    m.ready.store(true, std::memory_order_release);
  }
  return m;
}

// Adds or replaces a variable; the caller holds the mutex. The group must already exist, and a
// refusal leaves the model unchanged. A label belongs to one group at a time, so declaring "x" in
// group B while A holds it removes it from A's list first.
bool DeclareVarLocked(Model_t& m, const std::string& group, const CVarSpec& spec) {
  auto g = m.groups.find(group);
  if (g == m.groups.end() || !spec.IsDeclared()) return false;
  auto old = m.vars.find(spec.Label());
  if (old != m.vars.end() && old->second.Group() != group) {
    // The label moves to another group: drop it from the old one.
    auto og = m.groups.find(old->second.Group());
    if (og != m.groups.end()) {
      // The old group is rebuilt without the label. Its other properties are copied over by hand,
      // so a property added to CGroupSpec must be carried here too. Assigning in place keeps the
      // iterator g valid.
      CGroupSpec rebuilt(og->second.Name(), og->second.IsList(), og->second.PersistRows(), og->second.Access());
      rebuilt.SetRowStatusVar(og->second.RowStatusVar());
      for (const auto& v : og->second.Vars())
        if (v != spec.Label()) rebuilt.AddVar(v);
      og->second = rebuilt;
    }
  }
  // The group passed in wins over whatever group the given specification names, keeping the
  // variable and the group's list in agreement.
  CVarSpec s(spec);
  s.SetGroup(group);
  m.vars[spec.Label()] = s;
  ++m.generation;
  g->second.AddVar(spec.Label());
  return true;
}

// Merges a model into the present one. Bad entries are logged and skipped while the rest still
// loads, so false means that something was wrong, not that nothing changed.
bool LoadModelLocked(Model_t& m, const CParam& model) {
  bool ok = true;
  const CParam& groups = model["groups"];
  if (!groups.IsObject()) {
    Log().error("model without \"groups\" object");
    return false;
  }
  for (size_t i = 0; i < groups.Length(); ++i) {
    std::string name = groups.GetKey(i);
    const CParam& g = groups[i];
    std::string kind = g["kind"].ToString("group");
    if (kind != "group" && kind != "list") {
      Log().error("group %s: bad kind %s", name.c_str(), kind.c_str());
      ok = false;
      continue;
    }
    VarAccess_e access = VAR_ACCESS_OPERATOR;
    std::string a = g["access"].ToString("operator");
    if (a == "admin") {
      access = VAR_ACCESS_ADMIN;
    } else if (a == "internal") {
      access = VAR_ACCESS_INTERNAL;
    } else if (a != "operator") {
      Log().error("group %s: bad access %s", name.c_str(), a.c_str());
      ok = false;
    }
    CGroupSpec spec(name, kind == "list", g["persistRows"].ToBool(false), access);
    spec.SetRowStatusVar(g["rowStatus"].ToString());
    // A group declared again takes its new properties but keeps its known variables, so a later
    // file can extend a group by listing just the additions. The row status variable comes from
    // the new declaration, unlike in DeclareGroup, which keeps the old one.
    auto existing = m.groups.find(name);
    if (existing != m.groups.end())
      for (const auto& v : existing->second.Vars()) spec.AddVar(v);
    // The group must be stored before its variables are read, because DeclareVarLocked looks it up
    // by name.
    m.groups[name] = spec;
    ++m.generation;
    const CParam& vars = g["vars"];
    for (size_t k = 0; k < vars.Length(); ++k) {
      CVarSpec vs;
      std::string err;
      if (!CVarSpec::FromParam(vars.GetKey(k), vars[k], vs, err)) {
        Log().error("group %s: %s", name.c_str(), err.c_str());
        ok = false;
        continue;
      }
      DeclareVarLocked(m, name, vs);
    }
  }
  return ok;
}

bool LoadFileLocked(Model_t& m, const std::string& path) {
  CParam doc;
  if (!doc.DeserializeFile(path)) {
    Log().error("model file %s missing or not JSON", path.c_str());
    return false;
  }
  return LoadModelLocked(m, doc);
}

// False when the directory cannot be opened or a file had errors; a directory without model files
// gives true.
bool LoadDirLocked(Model_t& m, const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) {
    Log().warn("model directory %s not found", dir.c_str());
    return false;
  }
  std::vector<std::string> files;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    // The length test keeps the subtraction from wrapping around and skips a file named just
    // ".json". For "a.json", six characters, the comparison starts at position 1.
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0) files.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order. Sorting makes overrides predictable: "20-b.json" is read after
  // "10-a.json", and its declarations replace earlier ones of the same name.
  std::sort(files.begin(), files.end());
  bool ok = true;
  // The load stands before the && so that a failed file does not stop the later ones from being
  // read.
  for (const auto& f : files) ok = LoadFileLocked(m, dir + "/" + f) && ok;
  return ok;
}

}  // namespace

// Returns a copy made under the lock, so it stays valid when the variable is declared again, but
// does not follow the change. An unknown label gives a default-constructed specification.
CVarSpec CVarSpecFactory::GetVarSpec(const std::string& label) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  auto it = m.vars.find(label);
  return it == m.vars.end() ? CVarSpec() : it->second;
}

bool CVarSpecFactory::HasVarSpec(const std::string& label) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  return m.vars.count(label) > 0;
}

CGroupSpec CVarSpecFactory::GetGroupSpec(const std::string& name) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  auto it = m.groups.find(name);
  return it == m.groups.end() ? CGroupSpec() : it->second;
}

// The names come out sorted, as the map keeps them.
std::vector<std::string> CVarSpecFactory::GetGroupNames() {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  std::vector<std::string> out;
  for (const auto& g : m.groups) out.push_back(g.first);
  return out;
}

std::vector<std::string> CVarSpecFactory::GetVarLabels() {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  std::vector<std::string> out;
  for (const auto& v : m.vars) out.push_back(v.first);
  return out;
}

// Declaring an existing group replaces its list flag, persistence and access, but keeps its
// variables and row status variable.
void CVarSpecFactory::DeclareGroup(const std::string& name, bool isList, bool persistRows, VarAccess_e access) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  ++m.generation;
  CGroupSpec spec(name, isList, persistRows, access);
  auto it = m.groups.find(name);
  if (it != m.groups.end()) {
    for (const auto& v : it->second.Vars()) spec.AddVar(v);
    spec.SetRowStatusVar(it->second.RowStatusVar());
  }
  m.groups[name] = spec;
}

// Refuses an unknown name and a plain group, as only lists have rows. The label itself need not be
// declared yet.
bool CVarSpecFactory::DeclareRowStatusVar(const std::string& list, const std::string& label) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  auto it = m.groups.find(list);
  if (it == m.groups.end() || !it->second.IsList()) return false;
  it->second.SetRowStatusVar(label);
  ++m.generation;
  return true;
}

bool CVarSpecFactory::DeclareVar(const std::string& group, const CVarSpec& spec) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  return DeclareVarLocked(m, group, spec);
}

// Loaded() runs first here and in the two loaders below, so the given model is laid over the
// default one. The mutex is held for the entire load, so lookups never see half of it.
bool CVarSpecFactory::LoadModel(const CParam& model) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  return LoadModelLocked(m, model);
}

bool CVarSpecFactory::LoadModelFile(const std::string& path) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  return LoadFileLocked(m, path);
}

bool CVarSpecFactory::LoadModelDir(const std::string& dir) {
  Model_t& m = Loaded();
  std::lock_guard<std::recursive_mutex> lock(m.mutex);
  return LoadDirLocked(m, dir);
}

// Reads the counter without the mutex, though the first call may load the default model.
uint64_t CVarSpecFactory::Generation() { return Loaded().generation.load(); }

std::string CVarSpecFactory::DefaultModelDir() { return TALON_DEFAULT_MODEL_DIR; }

// An empty TALON_MODEL_DIR counts as unset. Loaded() asks just once, so changing the variable
// after the first use does not reload the default model.
std::string CVarSpecFactory::ModelDir() {
  const char* env = std::getenv("TALON_MODEL_DIR");
  return (env && *env) ? std::string(env) : DefaultModelDir();
}

}  // namespace Talon
