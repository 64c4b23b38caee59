// Entry of the "bracken" plug-in: registers its key-pair generator with the server
// framework's registry. Run by the framework's loader on the loading thread.
#include "BrackenGenerateKey.h"
#include "talon/PluginRegistrar.h"

extern "C" __attribute__((visibility("default"))) void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Talon::PluginRegistrar<Talon::RsaKeyGenerator, BrackenGenerateKey> brackenGenerateKey("bracken");
  bInitialized = true;
}
