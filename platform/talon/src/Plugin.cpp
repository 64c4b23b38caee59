// Loader of server-framework plug-in modules (see Plugin.h).
#include "talon/Plugin.h"

#include <dlfcn.h>

#include <cstdlib>

#include <log4cpp/Category.hh>

#include "sysenv/SysPath.h"

namespace Talon {

namespace {

log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.plugin"); }

bool PlainName(const std::string& s) {
  return !s.empty() && s.find('/') == std::string::npos && s.find("..") == std::string::npos;
}

}  // namespace

Plugin& Plugin::Instance() {
  static Plugin* plugin = new Plugin();  // never destroyed: modules stay loaded
  return *plugin;
}

Plugin::Plugin()
    : m_files{{"openssl", "cryptoplug.so"}, {"bracken", "rsakeyplug.so"}, {"curl", "curlplug.so"}} {}

void Plugin::SetDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_directory = directory;
}

std::string Plugin::GetDirectory() const {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_directory.empty()) return m_directory;
  const char* env = std::getenv("TALON_PLUGIN_DIR");
  if (env != nullptr && *env != '\0') return env;
  return SysEnv::Path("/usr/lib/talon/plugins");
}

void Plugin::SetModuleFile(const std::string& name, const std::string& file) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_files[name] = file;
}

bool Plugin::Initialize(const std::string& name) {
  if (!PlainName(name)) {
    Log().error("plug-in name refused: %s", name.c_str());
    return false;
  }
  std::string directory = GetDirectory();
  std::lock_guard<std::mutex> guard(m_lock);
  if (m_loaded.count(name) != 0) return true;
  auto mapped = m_files.find(name);
  std::string file = mapped != m_files.end() ? mapped->second : name + ".so";
  if (!PlainName(file)) return false;
  std::string path = directory + "/" + file;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    Log().debug("plug-in %s not loaded: %s", name.c_str(), dlerror());
    return false;
  }
  using Init_t = void (*)();
  Init_t init = reinterpret_cast<Init_t>(dlsym(handle, "InitializePlugin"));
  if (init == nullptr) {
    Log().error("plug-in %s has no InitializePlugin", path.c_str());
    dlclose(handle);
    return false;
  }
  init();
  m_loaded.insert(name);
  return true;
}

}  // namespace Talon
