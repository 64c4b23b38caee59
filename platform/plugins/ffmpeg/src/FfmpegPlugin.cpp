// Entry of the "ffmpeg" plug-in: registers its HLS reader, then its URL container over
// libavformat, with the media framework. Run by the framework's loader on the loading thread.
#include "FfHlsTsInput.h"
#include "FfUrlContainer.h"
#include "vireo/PluginRegistrar.h"

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Vireo::PluginRegistrar<Vireo::HlsTsInput, FfHlsTsInput> ffmpegHlsTsInput("ffmpeg");
  static Vireo::PluginRegistrar<Vireo::UrlContainer, FfUrlContainer> urlContainer("ffmpeg");
  bInitialized = true;
}
