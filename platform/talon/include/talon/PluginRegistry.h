// Storage of every plug-in registry of the process (one map per interface type name).
// Kept out of the PluginFactory template so that the program and every loaded module
// share one set of maps inside libtalon. Thread-safe (one mutex).
#pragma once

#include <string>
#include <vector>

namespace Talon {

class PluginRegistry {
 public:
  // Stores registrar for (interface, name); replaces an earlier one.
  static void Set(const std::string& interfaceName, const std::string& name, void* registrar);
  // The registrar for (interface, name), or null.
  static void* Get(const std::string& interfaceName, const std::string& name);
  // Names registered for interface, in byte order.
  static std::vector<std::string> Names(const std::string& interfaceName);
};

}  // namespace Talon
