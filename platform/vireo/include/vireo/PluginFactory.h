// The process's one registry of implementations of media-framework plug-in interface T, by
// plug-in name. The server asks it for an object by name:
//
//   XP::CScopedPtr<Vireo::SrtModule> module(Vireo::PluginFactory<Vireo::SrtModule>::Instance().GetPlugin("haivision"));
//   if (!module) ...   // "No plugin found for haivision" was printed
//
// GetPlugin first has the plug-in loader (Vireo::Plugin) load and initialise the module(s)
// of the name, whose InitializePlugin enters registrars here (PluginRegistrar); then the
// registrar under the name makes a new object, which the caller owns. A later registration
// of a name replaces an earlier one. The program and every loaded module see the same
// entries (see pluginload/PluginFactory.h). Thread-safe.
#pragma once

#include "pluginload/PluginFactory.h"
#include "vireo/IPluginRegistrar.h"
#include "vireo/Plugin.h"

namespace Vireo {

template <class T>
using PluginFactory = PluginLoader::PluginFactory<T, Plugin>;

}  // namespace Vireo
