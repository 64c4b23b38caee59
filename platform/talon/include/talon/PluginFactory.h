// The registry of implementations of one server-framework plug-in interface T, by name:
//
//   std::unique_ptr<Talon::RsaCrypto> rsa(Talon::PluginFactory<Talon::RsaCrypto>::Instance().GetPlugin("openssl"));
//
// GetPlugin(name) first has the plug-in loader (Talon::Plugin) load and initialise the
// module of that name, then asks the registrar found under the name for a new object; with
// none it prints "No plugin found for <name>" and answers null. One registry per interface
// in the process, shared with every loaded module (see pluginload/PluginFactory.h).
// Thread-safe.
#pragma once

#include "pluginload/PluginFactory.h"
#include "talon/IPluginRegistrar.h"
#include "talon/Plugin.h"

namespace Talon {

template <class T>
using PluginFactory = PluginLoader::PluginFactory<T, Plugin>;

}  // namespace Talon
