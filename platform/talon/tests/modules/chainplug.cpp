// Fixture plug-in module whose entry asks the loader for another plug-in ("greeter") before
// it registers "chained": a loader that held its own lock around the entry would deadlock.
#include <memory>

#include "../server/TestPluginIf.h"
#include "talon/PluginFactory.h"
#include "talon/PluginRegistrar.h"

namespace {

class ChainedGreeter : public ITestGreeter {
 public:
  explicit ChainedGreeter(const std::string& inner = std::string()) : m_Inner(inner) {}
  std::string Greet() const override { return "chained"; }

 private:
  std::string m_Inner;
};

}  // namespace

extern "C" void InitializePlugin() {
  static bool bInitialized = false;
  if (bInitialized) return;
  std::unique_ptr<ITestGreeter> inner(Talon::PluginFactory<ITestGreeter>::Instance().GetPlugin("greeter"));
  if (inner) {
    static Talon::PluginRegistrar<ITestGreeter, ChainedGreeter> chainedGreeter("chained");
  }
  bInitialized = true;
}
