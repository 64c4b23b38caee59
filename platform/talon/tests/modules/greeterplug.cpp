// Fixture plug-in module: registers two greeters under "greeter", the second replacing the
// first, and one under "modonly".
#include "../server/TestPluginIf.h"
#include "talon/PluginRegistrar.h"

namespace {

class FirstGreeter : public ITestGreeter {
 public:
  std::string Greet() const override { return "first"; }
};
class ModuleGreeter : public ITestGreeter {
 public:
  std::string Greet() const override { return "module"; }
};

}  // namespace

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  static Talon::PluginRegistrar<ITestGreeter, FirstGreeter> firstGreeter("greeter");
  static Talon::PluginRegistrar<ITestGreeter, ModuleGreeter> moduleGreeter("greeter");
  static Talon::PluginRegistrar<ITestGreeter, ModuleGreeter> onlyGreeter("modonly");
  bInitialized = true;
}
