// Fixture plug-in module that no table entry names: asking for its file's base name must
// not load it.
#include "../server/TestPluginIf.h"
#include "talon/PluginRegistrar.h"

namespace {

class UnlistedGreeter : public ITestGreeter {
 public:
  std::string Greet() const override { return "unlisted"; }
};

}  // namespace

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Talon::PluginRegistrar<ITestGreeter, UnlistedGreeter> unlistedGreeter("talon_unlistedplug");
  bInitialized = true;
}
