// Entry of the "curl" plug-in: registers its HTTP client with the server framework's
// registry. Run by the framework's loader on the loading thread.
#include "CurlHttpClient.h"
#include "talon/PluginRegistrar.h"

extern "C" __attribute__((visibility("default"))) void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Talon::PluginRegistrar<Talon::HttpClient, CurlHttpClient> curlHttpClient("curl");
  bInitialized = true;
}
