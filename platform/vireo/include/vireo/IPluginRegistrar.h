// What the plug-in factory of media-framework interface T asks of a registrar: a new
// implementation object (see pluginload/PluginRegistrar.h, shared with the server framework).
#pragma once

#include "pluginload/PluginRegistrar.h"

namespace Vireo {

using PluginLoader::IPluginRegistrar;

}  // namespace Vireo
