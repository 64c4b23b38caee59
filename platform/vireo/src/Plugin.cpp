// The media framework's plug-in loader (see Plugin.h). Runs on whichever thread asks a
// factory for a plug-in; modules' InitializePlugin run on that thread.
#include "vireo/Plugin.h"

#include <cstdlib>

#include <log4cpp/Category.hh>

namespace Vireo {

namespace {

// Keeps a table from plug-in name to module file names and loads those files from one directory
// through m_Loader. Initialize copies the file list and the directory, each under m_Lock, and then
// loads with the lock released, so a module that calls back into this object while it loads does
// not deadlock on m_Lock. A change made through SetModules or SetDirectory after those copies
// reaches only later calls.
log4cpp::Category& Log() { return log4cpp::Category::getInstance("vireo.Plugin"); }

}  // namespace

Plugin& Plugin::Instance() {
  static Plugin* const plugin = new Plugin();  // never destroyed: modules stay loaded
  return *plugin;
}

Plugin::Plugin()
    : m_Modules{{"haivision", {"srtplug.so"}},
                {"pcap", {"netcapplug.so"}},
                {"ffmpeg", {"ffmpegplug.so"}},
                {"verrin-in", {"verrinplug.so"}},
                {"zixi-in", {"zixiplug.so"}},
                {"zixi-out", {"zixiplug.so"}}} {}

void Plugin::SetDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Directory = directory;
}

std::string Plugin::GetDirectory() const {
  {
    // The lock covers only m_Directory; an empty value falls through to the environment variable
    // and then to the built-in path, looked up again on each call.
    std::lock_guard<std::mutex> guard(m_Lock);
    if (!m_Directory.empty()) return m_Directory;
  }
  const char* env = std::getenv(kDirectoryVariable);
  if (env != nullptr && *env != '\0') return env;
  return VIREO_INSTALLED_PLUGIN_DIR;
}

bool Plugin::SetModules(const std::string& name, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    // Every name is checked before the table is touched, so one refused file leaves the earlier
    // list in force.
    if (!PluginLoader::PluginModuleLoader::IsPlainFileName(file)) {
      Log().error("module file refused for plug-in %s: %s", name.c_str(), file.c_str());
      return false;
    }
  }
  std::lock_guard<std::mutex> guard(m_Lock);
  if (files.empty())
    m_Modules.erase(name);
  else
    m_Modules[name] = files;
  return true;
}

std::vector<std::string> Plugin::GetModules(const std::string& name) const {
  std::lock_guard<std::mutex> guard(m_Lock);
  std::map<std::string, std::vector<std::string>>::const_iterator it = m_Modules.find(name);
  return it == m_Modules.end() ? std::vector<std::string>() : it->second;
}

bool Plugin::Initialize(const std::string& name) {
  const std::vector<std::string> files = GetModules(name);
  if (files.empty()) {
    Log().debug("no module for plug-in %s", name.c_str());
    return false;
  }
  const std::string directory = GetDirectory();
  bool all = true;
  for (const std::string& file : files) {
    std::string error;
    PluginLoader::PluginModuleLoader::Result_e result = m_Loader.Load(directory, file, error);
    if (result == PluginLoader::PluginModuleLoader::Loaded) {
      Log().info("plug-in %s: loaded %s/%s", name.c_str(), directory.c_str(), file.c_str());
    } else if (!PluginLoader::PluginModuleLoader::Succeeded(result)) {
      Log().error("plug-in %s: %s", name.c_str(), error.c_str());
      // The loop goes on, so the remaining files are still tried: with two files and the first
      // failing, the second can be loaded and the result is still false.
      all = false;
    }
  }
  return all;
}

}  // namespace Vireo
