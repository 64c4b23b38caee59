// Test module: registers a TestSource and a TestSink under "twin"; loaded after module A,
// its TestSource replaces A's.
#include "TestInterfaces.h"
#include "vireo/PluginRegistrar.h"

namespace {

int initCalls = 0;

class SourceB : public VireoTest::TestSource {
 public:
  std::string Who() const override { return "B"; }
};

class SinkB : public VireoTest::TestSink {
 public:
  std::string Who() const override { return "sink B"; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void InitializePlugin() {
  ++initCalls;
  static bool bInitialized = false;
  if (bInitialized) return;
  static Vireo::PluginRegistrar<VireoTest::TestSource, SourceB> sourceB("twin");
  static Vireo::PluginRegistrar<VireoTest::TestSink, SinkB> sinkB("twin");
  bInitialized = true;
}

extern "C" __attribute__((visibility("default"))) int VireoTestInitCalls() { return initCalls; }

extern "C" __attribute__((visibility("default"))) void* VireoTestFactoryAddress() {
  return &Vireo::PluginFactory<VireoTest::TestSource>::Instance();
}
