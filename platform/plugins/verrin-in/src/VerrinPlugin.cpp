// Entry of the "verrin-in" plug-in: registers its ZLTP receiver with the media framework.
// Run by the framework's loader on the loading thread.
#include "VerrinZltpTsInput.h"
#include "vireo/PluginRegistrar.h"

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Vireo::PluginRegistrar<Vireo::ZltpTsInput, VerrinZltpTsInput> verrinIn("verrin-in");
  bInitialized = true;
}
