// Loads plug-in modules and runs their exported entry once (header only).
//
// Both frameworks' plug-in loaders share this: each maps its own plug-in names to module
// files and asks a PluginModuleLoader to make a file of its plug-in directory loaded and
// initialised. A module is opened with dlopen from <directory>/<file>, where the file must
// be a plain file name (no '/', no ".."), so a name given by a caller can never make the
// process run code from elsewhere. The entry ("InitializePlugin" by default, extern "C",
// no arguments) runs once per module path; a module once initialised stays loaded for
// the life of the process. A module that fails to open, or lacks the entry, is not
// counted as loaded and is tried again on the next Load; one that opened is never closed,
// since its static objects may already have entered a registry.
// Thread-safe: one recursive mutex guards the loaded set, held while an entry runs so a
// module is never initialised twice; recursive because an entry may load another plug-in.
#pragma once

#include <dlfcn.h>

#include <mutex>
#include <set>
#include <string>

namespace PluginLoader {

class PluginModuleLoader {
 public:
  enum Result_e {
    Loaded = 0,         // opened and initialised now
    AlreadyLoaded = 1,  // initialised earlier; nothing done
    BadFileName = 2,    // not a plain file name; nothing opened
    OpenFailed = 3,     // dlopen failed (missing file, unresolved symbol ...)
    NoEntry = 4         // the module does not export the entry
  };

  explicit PluginModuleLoader(const std::string& entry = "InitializePlugin") : m_Entry(entry) {}
  PluginModuleLoader(const PluginModuleLoader&) = delete;
  PluginModuleLoader& operator=(const PluginModuleLoader&) = delete;

  static bool IsPlainFileName(const std::string& file) {
    return !file.empty() && file.find('/') == std::string::npos &&
           file.find("..") == std::string::npos && file.find('\0') == std::string::npos;
  }

  static bool Succeeded(Result_e result) { return result == Loaded || result == AlreadyLoaded; }

  // Makes <directory>/<file> loaded and initialised. error receives the reason of a failure.
  Result_e Load(const std::string& directory, const std::string& file, std::string& error) {
    if (!IsPlainFileName(file)) {
      error = "not a plain module file name: " + file;
      return BadFileName;
    }
    const std::string path = directory.empty() ? file : directory + "/" + file;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    if (m_Loaded.count(path) != 0) return AlreadyLoaded;
    // A module's symbols stay private to it; the registries it fills live in the
    // framework libraries that it links, which the process shares.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* why = dlerror();
      error = why != nullptr ? why : ("cannot open " + path);
      return OpenFailed;
    }
    using Entry_t = void (*)();
    Entry_t entry = reinterpret_cast<Entry_t>(dlsym(handle, m_Entry.c_str()));
    if (entry == nullptr) {
      error = path + " does not export " + m_Entry;
      return NoEntry;
    }
    // Recorded before the entry runs, so an entry that reaches back into its own
    // framework's loader does not initialise the module a second time.
    m_Loaded.insert(path);
    entry();
    return Loaded;
  }

  bool IsLoaded(const std::string& directory, const std::string& file) const {
    const std::string path = directory.empty() ? file : directory + "/" + file;
    std::lock_guard<std::recursive_mutex> guard(m_Lock);
    return m_Loaded.count(path) != 0;
  }

 private:
  const std::string m_Entry;
  mutable std::recursive_mutex m_Lock;  // guards m_Loaded; held while an entry runs
  std::set<std::string> m_Loaded;       // paths of initialised modules
};

}  // namespace PluginLoader
