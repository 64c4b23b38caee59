// Loader of server-framework plug-in modules by name.
//
// Initialize(name) makes sure the module of that name is loaded and its exported C
// function "InitializePlugin" has run. A name maps to a file in the plug-in directory:
// "openssl" -> cryptoplug.so, "bracken" -> rsakeyplug.so, "curl" -> curlplug.so, any
// other name -> <name>.so (SetModuleFile changes or adds a mapping). The directory is
// TALON_PLUGIN_DIR from the environment, else "/usr/lib/talon/plugins" under the path root;
// SetDirectory replaces it. Only plain names are loaded: a name or file holding '/' or
// ".." is refused, so nothing outside the plug-in directory is ever run.
// A loaded module stays loaded for the life of the process.
// Thread-safe: one mutex guards the directory, the mappings and the loaded set.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace Talon {

class Plugin {
 public:
  static Plugin& Instance();

  // Loads and initialises the module of name once; true when it is (or already was) loaded.
  bool Initialize(const std::string& name);

  void SetDirectory(const std::string& directory);
  std::string GetDirectory() const;
  void SetModuleFile(const std::string& name, const std::string& file);

 private:
  Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  mutable std::mutex m_lock;  // guards every member below
  std::string m_directory;    // empty: the default directory
  std::map<std::string, std::string> m_files;
  std::set<std::string> m_loaded;
};

}  // namespace Talon
