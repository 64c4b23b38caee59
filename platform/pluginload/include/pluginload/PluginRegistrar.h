// Registrars: one implementation Impl of plug-in interface T entered under a plug-in name
// in Factory<T> when the registrar is built. Each framework names the template with its
// own factory (Talon::PluginRegistrar, Vireo::PluginRegistrar); a module builds one per
// implementation, at file scope or as a function-local static of its InitializePlugin:
//
//   static Vireo::PluginRegistrar<Vireo::SrtModule, HaivisionSrtModule> haivisionSrtModule("haivision");
//
// A registrar lives in its module for as long as the module is loaded; the factory keeps a
// plain pointer to it and never deletes it (hence no virtual destructor), and its own
// destructor does nothing: an entry stays for the life of the process.
// Threads: built on the loading thread; GetPlugin on the asking thread, keeping no state.
#pragma once

#include <string>

namespace PluginLoader {

// What a factory asks of a registrar: a new implementation object.
template <class T>
class IPluginRegistrar {
 public:
  IPluginRegistrar(const IPluginRegistrar&) = delete;
  IPluginRegistrar& operator=(const IPluginRegistrar&) = delete;

  // A new object of the module's implementation; the caller owns it and deletes it through T.
  virtual T* GetPlugin() = 0;

 protected:
  IPluginRegistrar() = default;
  ~IPluginRegistrar() = default;
};

template <template <class> class Factory, class T, class Impl>
class PluginRegistrar : public IPluginRegistrar<T> {
 public:
  explicit PluginRegistrar(const std::string& name) { Factory<T>::Instance().RegisterPlugin(this, name); }
  ~PluginRegistrar() = default;

  T* GetPlugin() override { return new Impl(); }
};

}  // namespace PluginLoader
