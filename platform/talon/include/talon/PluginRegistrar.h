// Registers the implementation Impl of the plug-in interface T under a name when built:
//
//   static Talon::PluginRegistrar<Talon::RsaCrypto, OpensslRsa> opensslRsa("openssl");
//
// A later registrar of the same name and interface replaces the earlier one. The
// destructor does nothing: an entry stays for the life of the process (see
// pluginload/PluginRegistrar.h).
#pragma once

#include "pluginload/PluginRegistrar.h"
#include "talon/PluginFactory.h"

namespace Talon {

template <class T, class Impl>
using PluginRegistrar = PluginLoader::PluginRegistrar<PluginFactory, T, Impl>;

}  // namespace Talon
