// A registrar of one implementation of the plug-in interface T (see PluginFactory.h).
// Registrars are static objects of a plug-in module; they are never deleted through this
// interface, so it has no virtual destructor.
#pragma once

namespace Talon {

template <class T>
class IPluginRegistrar {
 public:
  IPluginRegistrar() = default;
  IPluginRegistrar(const IPluginRegistrar&) = delete;
  IPluginRegistrar& operator=(const IPluginRegistrar&) = delete;

  // A new implementation object; the caller owns it and deletes it through T.
  virtual T* GetPlugin() = 0;

 protected:
  ~IPluginRegistrar() = default;
};

}  // namespace Talon
