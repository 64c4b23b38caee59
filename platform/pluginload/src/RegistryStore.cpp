// Home of the plug-in registries (see RegistryStore.h).
#include "pluginload/RegistryStore.h"

#include <map>
#include <mutex>
#include <string>

namespace PluginLoader {

namespace {

struct Store {
  std::mutex lock;  // guards factories
  std::map<std::string, void*> factories;
};

Store& TheStore() {
  // Never destroyed: modules' registrars and objects may outlive static destruction.
  static Store* const store = new Store();
  return *store;
}

}  // namespace

void* RegistryStore::Find(const char* typeName, Create_t create) {
  Store& store = TheStore();
  std::lock_guard<std::mutex> guard(store.lock);
  void*& factory = store.factories[typeName];
  if (factory == nullptr) factory = create();
  return factory;
}

}  // namespace PluginLoader
