// The media framework's plug-in loader: makes the module(s) of a plug-in name loaded and
// initialised (their exported "InitializePlugin" run), once per process.
//
// A name is not a file: it is looked up in a small table of plug-in names and module files,
// and the files are opened from one plug-in directory only. The table holds
//   "haivision" -> srtplug.so      "pcap"     -> netcapplug.so
//   "ffmpeg"    -> ffmpegplug.so   (the HLS reader and the RTMP container)
//   "verrin-in" -> verrinplug.so   "zixi-in", "zixi-out" -> zixiplug.so
// SetModules changes or adds an entry (a name may have several modules). The directory is
// the environment variable VIREO_PLUGIN_DIR when set, else the installed plug-in directory
// (<prefix>/lib/kestrel/vireo); SetDirectory overrides both. A name that is not in the
// table loads nothing. Modules that are loaded stay loaded; asking again does nothing.
// Thread-safe: m_Lock guards the table and the directory; the module loader has its own.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "pluginload/PluginModuleLoader.h"

namespace Vireo {

class Plugin {
 public:
  static constexpr const char* kDirectoryVariable = "VIREO_PLUGIN_DIR";

  static Plugin& Instance();

  // Loads and initialises every module of name that is not loaded yet. True when all of
  // them are loaded; false for a name without modules or when one failed (logged).
  bool Initialize(const std::string& name);

  // "" returns to the environment variable or the installed directory.
  void SetDirectory(const std::string& directory);
  std::string GetDirectory() const;

  // The module files of name; an empty list removes the name. Files must be plain names.
  bool SetModules(const std::string& name, const std::vector<std::string>& files);
  std::vector<std::string> GetModules(const std::string& name) const;

 private:
  Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  mutable std::mutex m_Lock;  // guards m_Directory and m_Modules
  std::string m_Directory;    // empty: environment or installed directory
  std::map<std::string, std::vector<std::string>> m_Modules;
  PluginLoader::PluginModuleLoader m_Loader;
};

}  // namespace Vireo
