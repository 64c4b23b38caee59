// The process's one registry of implementations of plug-in interface T, by plug-in name.
//
// The server asks it for an object by name:
//
//   XP::CScopedPtr<Vireo::SrtModule> module(Vireo::PluginFactory<Vireo::SrtModule>::Instance().GetPlugin("haivision"));
//   if (!module) ...   // "No plugin found for haivision" was printed
//
// GetPlugin first has the plug-in loader (Vireo::Plugin) load and initialise the module(s)
// of the name, whose InitializePlugin enters registrars here (PluginRegistrar); then the
// registrar under the name makes a new object, which the caller owns. A later registration
// of a name replaces an earlier one. The same object is returned by Instance() to the
// program and to every loaded module (see PluginFactoryStore); factories of different
// interfaces are different objects.
// Thread-safe: m_Lock guards m_Registry; it is not held while the loader runs or while a
// registrar makes an object, so a module's initialisation may register freely.
#pragma once

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "CUncopyable.h"
#include "vireo/IPluginRegistrar.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactoryStore.h"

namespace Vireo {

template <class T>
class PluginFactory : private XP::CUncopyable {
 public:
  static PluginFactory& Instance() {
    static PluginFactory* const factory =
        static_cast<PluginFactory*>(PluginFactoryStore::Find(typeid(T).name(), &Create));
    return *factory;
  }

  // Enters registrar under name; an earlier registrar of the name is replaced.
  void RegisterPlugin(IPluginRegistrar<T>* registrar, const std::string& name) {
    std::lock_guard<std::mutex> guard(m_Lock);
    m_Registry[name] = registrar;
  }

  // A new object of the implementation registered under name, or null (with the message
  // on standard output). The loader's answer is not looked at: a module that failed to
  // load simply shows up as a missing entry.
  T* GetPlugin(std::string name) {
    Plugin::Instance().Initialize(name);
    IPluginRegistrar<T>* registrar = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_Lock);
      typename Registry_t::const_iterator it = m_Registry.find(name);
      if (it != m_Registry.end()) registrar = it->second;
    }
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
    for (typename Registry_t::const_iterator it = m_Registry.begin(); it != m_Registry.end(); ++it)
      names.push_back(it->first);
    return names;
  }

 private:
  typedef std::map<std::string, IPluginRegistrar<T>*> Registry_t;

  PluginFactory() = default;
  ~PluginFactory() = default;  // never called: factories live for the whole process
  static void* Create() { return new PluginFactory(); }

  mutable std::mutex m_Lock;  // guards m_Registry
  Registry_t m_Registry;      // not owning: registrars live in their modules
};

}  // namespace Vireo
