// Entry of the Zixi stand-in: registers its receiver under "zixi-in" with the media
// framework. Run by the framework's loader on the loading thread.
#include "ZixiSrtTsInput.h"
#include "vireo/PluginRegistrar.h"

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Vireo::PluginRegistrar<Vireo::ZixiTsInput, ZixiSrtTsInput> zixiIn("zixi-in");
  bInitialized = true;
}
