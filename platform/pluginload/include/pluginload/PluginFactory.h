// The process's one registry of implementations of plug-in interface T, by plug-in name;
// Loader is the framework's module loader (Talon::Plugin, Vireo::Plugin), which each
// framework names in its own PluginFactory alias.
//
// GetPlugin(name) first has the loader load and initialise the module(s) of the name,
// whose InitializePlugin enters registrars here (PluginRegistrar); then the registrar under
// the name makes a new object, which the caller owns. With none it prints "No plugin found
// for <name>" and answers null (the loader's own answer is not looked at: a module that
// failed to load shows up as a missing entry). A later registration of a name replaces an
// earlier one. Instance() gives the program and every loaded module the same object (see
// RegistryStore); factories of different interfaces are different objects.
// Thread-safe: m_Lock guards m_Registry; it is not held while the loader runs or while a
// registrar makes an object, so a module's initialisation may register freely.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "pluginload/PluginRegistrar.h"
#include "pluginload/RegistryStore.h"

namespace PluginLoader {

template <class T, class Loader>
class PluginFactory {
 public:
  PluginFactory(const PluginFactory&) = delete;
  PluginFactory& operator=(const PluginFactory&) = delete;

  static PluginFactory& Instance() {
    static PluginFactory* const factory =
        static_cast<PluginFactory*>(RegistryStore::Find(typeid(T).name(), &Create));
    return *factory;
  }

  // Enters (or replaces) the registrar for name.
  void RegisterPlugin(IPluginRegistrar<T>* registrar, const std::string& name) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Registry[name] = registrar;
  }

  // The registrar under name, or null; does not load anything.
  IPluginRegistrar<T>* GetRegistrar(const std::string& name) const {
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = m_Registry.find(name);
    return it == m_Registry.end() ? nullptr : it->second;
  }

  // A new object of the implementation registered under name (the caller owns it), or null.
  T* GetPlugin(const std::string& name) {
    Loader::Instance().Initialize(name);
    IPluginRegistrar<T>* registrar = GetRegistrar(name);
    if (registrar == nullptr) {
      std::printf("No plugin found for %s\n", name.c_str());
      std::fflush(stdout);
      return nullptr;
    }
    return registrar->GetPlugin();
  }

  // The registered names in byte order.
  std::vector<std::string> GetNames() const {
    std::lock_guard<std::mutex> guard(m_Lock);
    std::vector<std::string> names;
    for (const auto& entry : m_Registry) names.push_back(entry.first);
    return names;
  }

 private:
  PluginFactory() = default;
  ~PluginFactory() = default;  // never called: factories live for the whole process
  static void* Create() { return new PluginFactory(); }

  mutable std::mutex m_Lock;                                 // guards m_Registry
  std::map<std::string, IPluginRegistrar<T>*> m_Registry;  // not owning: registrars live in their modules
};

}  // namespace PluginLoader
