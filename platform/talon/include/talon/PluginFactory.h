// The registry of implementations of one plug-in interface T, by name.
//
// There is one registry per interface in the process, shared by the program and every
// module it loads: the entries live in libtalon (PluginRegistry, keyed by the interface's
// type name), so a module that instantiates this template reaches the same entries as the
// program, whatever the dynamic loader does with template statics.
//
// GetPlugin(name) first has the plug-in loader (Plugin) load and initialise the module of
// that name, then asks the registrar found under the name for a new object; with none it
// prints "No plugin found for <name>" and answers null.
// Thread-safe: the entries are guarded by PluginRegistry's mutex.
#pragma once

#include <cstdio>
#include <string>
#include <typeinfo>
#include <vector>

#include "talon/IPluginRegistrar.h"
#include "talon/Plugin.h"
#include "talon/PluginRegistry.h"

namespace Talon {

template <class T>
class PluginFactory {
 public:
  PluginFactory(const PluginFactory&) = delete;
  PluginFactory& operator=(const PluginFactory&) = delete;

  static PluginFactory& Instance() {
    static PluginFactory factory;
    return factory;
  }

  // Enters (or replaces) the registrar for name.
  void RegisterPlugin(IPluginRegistrar<T>* registrar, const std::string& name) {
    PluginRegistry::Set(typeid(T).name(), name, registrar);
  }

  // The registrar under name, or null; does not load anything.
  IPluginRegistrar<T>* GetRegistrar(const std::string& name) const {
    return static_cast<IPluginRegistrar<T>*>(PluginRegistry::Get(typeid(T).name(), name));
  }

  // A new object of the implementation registered under name (the caller owns it), or null.
  T* GetPlugin(const std::string& name) {
    Plugin::Instance().Initialize(name);
    IPluginRegistrar<T>* registrar = GetRegistrar(name);
    if (registrar == nullptr) {
      std::printf("No plugin found for %s\n", name.c_str());
      std::fflush(stdout);
      return nullptr;
    }
    return registrar->GetPlugin();
  }

  // The registered names in byte order.
  std::vector<std::string> GetNames() const { return PluginRegistry::Names(typeid(T).name()); }

 private:
  PluginFactory() = default;
};

}  // namespace Talon
