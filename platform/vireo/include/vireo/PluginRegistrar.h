// Registrar of one implementation Impl of plug-in interface T under a plug-in name.
//
// A plug-in module builds one per implementation inside its InitializePlugin, as a
// function-local static, so building it enters it in the process's one factory of T:
//
//   extern "C" void InitializePlugin() {
//     static bool bInitialized = false;
//     if (bInitialized) return;
//     static Vireo::PluginRegistrar<Vireo::SrtModule, HaivisionSrtModule> haivisionSrtModule("haivision");
//     bInitialized = true;
//   }
//
// Its destructor does nothing: an entry is never removed, and the factory never deletes a
// registrar. Threads: built on the loading thread; GetPlugin on the asking thread.
#pragma once

#include "pluginload/PluginRegistrar.h"
#include "vireo/PluginFactory.h"

namespace Vireo {

template <class T, class Impl>
using PluginRegistrar = PluginLoader::PluginRegistrar<PluginFactory, T, Impl>;

}  // namespace Vireo
