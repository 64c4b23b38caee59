// Entry of the "haivision" plug-in: registers its SRT module with the media framework.
// Run by the framework's loader on the loading thread.
#include "HaivisionSrtModule.h"
#include "vireo/PluginRegistrar.h"

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Vireo::PluginRegistrar<Vireo::SrtModule, HaivisionSrtModule> haivisionSrtModule("haivision");
  bInitialized = true;
}
