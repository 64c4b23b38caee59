// Entry of the "ffmpeg" plug-in: registers its HLS reader with the media framework.
// Run by the framework's loader on the loading thread.
#include "FfHlsTsInput.h"
#include "vireo/PluginRegistrar.h"

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Vireo::PluginRegistrar<Vireo::HlsTsInput, FfHlsTsInput> ffmpegHlsTsInput("ffmpeg");
  bInitialized = true;
}
