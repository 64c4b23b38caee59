// Loader of server-framework plug-in modules by name.
//
// Initialize(name) makes sure the module of that name is loaded and its exported C
// function "InitializePlugin" has run. A name is not a file: it is looked up in a table of
// plug-in names and module files of the plug-in directory,
//   "openssl" -> cryptoplug.so   "bracken" -> rsakeyplug.so   "curl" -> curlplug.so
//   "simboard" -> simboard.so (the simulated board's module, linked there on a PC run)
// and a name outside the table loads nothing (SetModuleFile changes or adds an entry). The
// directory is TALON_PLUGIN_DIR from the environment, else "/usr/lib/talon/plugins" under
// the path root; SetDirectory replaces it. Only plain names and files are accepted: one
// holding '/' or ".." is refused, so nothing outside the plug-in directory is ever run.
// A loaded module stays loaded for the life of the process.
// Thread-safe: m_lock guards the directory, the table and the loaded set and is never held
// while a module's entry runs (an entry may ask for another plug-in); the module loader's
// own recursive lock keeps a module from being initialised twice.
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

  mutable std::mutex m_lock;  // guards every member below; not held while an entry runs
  std::string m_directory;    // empty: the default directory
  std::map<std::string, std::string> m_files;
  std::set<std::string> m_loaded;
};

}  // namespace Talon
