// A registrar of one implementation of the server framework's plug-in interface T (see
// pluginload/PluginRegistrar.h, shared with the media framework).
#pragma once

#include "pluginload/PluginRegistrar.h"

namespace Talon {

using PluginLoader::IPluginRegistrar;

}  // namespace Talon
