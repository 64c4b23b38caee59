// Storage of the plug-in registries (see PluginRegistry.h).
#include "talon/PluginRegistry.h"

#include <map>
#include <mutex>

namespace Talon {

namespace {

struct Registries {
  std::mutex lock;  // guards maps
  std::map<std::string, std::map<std::string, void*>> maps;
};

Registries& TheRegistries() {
  // Never destroyed: registrars of modules may still run at exit.
  static Registries* registries = new Registries();
  return *registries;
}

}  // namespace

// The interface's inner map is created on first use. Registering the same pair again replaces the
// earlier pointer, and neither pointer is ever deleted here.
void PluginRegistry::Set(const std::string& interfaceName, const std::string& name,
                         void* registrar) {
  Registries& r = TheRegistries();
  std::lock_guard<std::mutex> guard(r.lock);
  r.maps[interfaceName][name] = registrar;
}

// Uses find rather than operator[], so asking for an unknown interface or name leaves no empty
// entry behind; both cases give null.
void* PluginRegistry::Get(const std::string& interfaceName, const std::string& name) {
  Registries& r = TheRegistries();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = r.maps.find(interfaceName);
  if (it == r.maps.end()) return nullptr;
  auto entry = it->second.find(name);
  return entry == it->second.end() ? nullptr : entry->second;
}

// Returns a copy in the map's sorted order, so the caller can walk it without the lock while
// modules go on registering. An unknown interface gives an empty list.
std::vector<std::string> PluginRegistry::Names(const std::string& interfaceName) {
  Registries& r = TheRegistries();
  std::lock_guard<std::mutex> guard(r.lock);
  std::vector<std::string> names;
  auto it = r.maps.find(interfaceName);
  if (it != r.maps.end()) {
    for (const auto& entry : it->second) names.push_back(entry.first);
  }
  return names;
}

}  // namespace Talon
