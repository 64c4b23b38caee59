// Entry of the "openssl" plug-in: registers its RSA and Base64 implementations with the
// server framework's registries. Run by the framework's loader on the loading thread.
#include "OpensslBase64.h"
#include "OpensslRsa.h"
#include "talon/PluginRegistrar.h"

extern "C" __attribute__((visibility("default"))) void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Talon::PluginRegistrar<Talon::RsaCrypto, OpensslRsa> opensslRsa("openssl");
  static Talon::PluginRegistrar<Talon::Base64Crypto, OpensslBase64> opensslBase64("openssl");
  bInitialized = true;
}
