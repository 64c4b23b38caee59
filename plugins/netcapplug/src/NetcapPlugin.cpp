// Entry of the "pcap" plug-in: registers its capture file, raw output and raw input with the
// media framework's registries. Run by the framework's loader on the loading thread.
#include "PcapNetFile.h"
#include "PcapNetInputIf.h"
#include "PcapNetOutputIf.h"
#include "vireo/PluginRegistrar.h"

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Vireo::PluginRegistrar<Vireo::NetFile, PcapNetFile> pcapNetFile("pcap");
  static Vireo::PluginRegistrar<Vireo::NetOutputIf, PcapNetOutputIf> pcapNetOutputIf("pcap");
  static Vireo::PluginRegistrar<Vireo::NetInputIf, PcapNetInputIf> pcapNetInputIf("pcap");
  bInitialized = true;
}
