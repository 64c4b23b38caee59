// Registers the implementation Impl of the plug-in interface T under a name when built:
//
//   static Talon::PluginRegistrar<Talon::RsaCrypto, OpensslRsa> opensslRsa("openssl");
//
// A later registrar of the same name and interface replaces the earlier one. The
// destructor does nothing: an entry stays for the life of the process.
#pragma once

#include <string>

#include "talon/IPluginRegistrar.h"
#include "talon/PluginFactory.h"

namespace Talon {

template <class T, class Impl>
class PluginRegistrar : public IPluginRegistrar<T> {
 public:
  explicit PluginRegistrar(const std::string& name) {
    PluginFactory<T>::Instance().RegisterPlugin(this, name);
  }
  ~PluginRegistrar() = default;

  T* GetPlugin() override { return new Impl(); }
};

}  // namespace Talon
