// Loader of server-framework plug-in modules (see Plugin.h).
#include "talon/Plugin.h"

#include <cstdlib>

#include <log4cpp/Category.hh>

#include "pluginload/PluginModuleLoader.h"
#include "sysenv/SysPath.h"

namespace Talon {

namespace {

log4cpp::Category& Log() { return log4cpp::Category::getInstance("talon.plugin"); }

bool PlainName(const std::string& s) { return PluginLoader::PluginModuleLoader::IsPlainFileName(s); }

// The module loader shared with the media framework: opens each file once and runs its
// "InitializePlugin"; a module once opened stays loaded.
PluginLoader::PluginModuleLoader& Modules() {
  static PluginLoader::PluginModuleLoader* loader = new PluginLoader::PluginModuleLoader();
  return *loader;
}

}  // namespace

Plugin& Plugin::Instance() {
  static Plugin* plugin = new Plugin();  // never destroyed: modules stay loaded
  return *plugin;
}

Plugin::Plugin()
    : m_files{{"openssl", "cryptoplug.so"},
              {"bracken", "rsakeyplug.so"},
              {"curl", "curlplug.so"},
              {"simboard", "simboard.so"}} {}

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
  const std::string directory = GetDirectory();
  std::string file;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_loaded.count(name) != 0) return true;
    auto mapped = m_files.find(name);
    if (mapped == m_files.end()) {
      Log().debug("no module for plug-in %s", name.c_str());
      return false;
    }
    file = mapped->second;
  }
  if (!PlainName(file)) return false;
  // The entry runs without m_lock: it may register, or ask for another plug-in.
  std::string error;
  PluginLoader::PluginModuleLoader::Result_e result = Modules().Load(directory, file, error);
  if (!PluginLoader::PluginModuleLoader::Succeeded(result)) {
    if (result == PluginLoader::PluginModuleLoader::OpenFailed)
      Log().debug("plug-in %s not loaded: %s", name.c_str(), error.c_str());
    else
      Log().error("plug-in %s not loaded: %s", name.c_str(), error.c_str());
    return false;
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_loaded.insert(name);
  return true;
}

}  // namespace Talon
