// Test module: registers a TestSource under "twin".
#include "TestInterfaces.h"
#include "vireo/PluginRegistrar.h"

namespace {

int initCalls = 0;

class SourceA : public VireoTest::TestSource {
 public:
  std::string Who() const override { return "A"; }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void InitializePlugin() {
  // Counted before the early return, so repeated calls show up in VireoTestInitCalls although the
  // registration happens once.
  ++initCalls;
  static bool bInitialized = false;
  if (bInitialized) return;
  // A function-local static, so the registrar is built on the first call and outlives it.
  static Vireo::PluginRegistrar<VireoTest::TestSource, SourceA> sourceA("twin");
  bInitialized = true;
}

extern "C" __attribute__((visibility("default"))) int VireoTestInitCalls() { return initCalls; }

extern "C" __attribute__((visibility("default"))) void* VireoTestFactoryAddress() {
  return &Vireo::PluginFactory<VireoTest::TestSource>::Instance();
}
