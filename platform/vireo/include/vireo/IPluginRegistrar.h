// What the plug-in factory of interface T asks of a registrar: a new implementation object.
//
// A registrar lives in its plug-in module for as long as the module is loaded; the factory
// keeps a plain pointer to it and never deletes it (hence no virtual destructor).
// Thread-safety: whatever the implementation's default constructor allows; GetPlugin keeps
// no state of its own.
#pragma once

#include "CUncopyable.h"

namespace Vireo {

template <class T>
class IPluginRegistrar : private XP::CUncopyable {
 public:
  // A new object of the module's implementation; the caller owns it.
  virtual T* GetPlugin() = 0;

 protected:
  IPluginRegistrar() = default;
  ~IPluginRegistrar() = default;
};

}  // namespace Vireo
