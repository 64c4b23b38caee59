// Home of every plug-in registry of the process (PluginFactory), one per interface type.
//
// PluginFactory<T, Loader>::Instance() is instantiated by the program and by every module it
// loads; were the factory a template static, each module could end up with a copy of its
// own (modules are opened with RTLD_LOCAL). So the factories live here, inside
// libpluginload, which the process holds once, keyed by the interface's type name: whoever
// asks first creates the factory, everyone after gets that same object. Factories are never
// destroyed, since registrars of loaded modules and objects made by them may still be in
// use at exit.
// Thread-safe: one mutex guards the store.
#pragma once

namespace PluginLoader {

class RegistryStore {
 public:
  using Create_t = void* (*)();

  // The factory stored under typeName; created with create on the first call.
  static void* Find(const char* typeName, Create_t create);
};

}  // namespace PluginLoader
