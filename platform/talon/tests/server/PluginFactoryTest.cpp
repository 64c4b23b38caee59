// Plug-in registries: later registration replaces, one registry shared with a loaded
// module, lookups of unknown names, refusal of names that leave the plug-in directory.
#include <gtest/gtest.h>

#include <memory>

#include "TestPluginIf.h"
#include "talon/Plugin.h"
#include "talon/PluginFactory.h"
#include "talon/PluginRegistrar.h"

namespace {

class HostGreeter : public ITestGreeter {
 public:
  std::string Greet() const override { return "host"; }
};

class OtherIf {
 public:
  virtual ~OtherIf() = default;
};

}  // namespace

class PluginFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Talon::Plugin::Instance().SetDirectory(TALON_TEST_MODULES_DIR);
    Talon::Plugin::Instance().SetModuleFile("greeter", "talon_greeterplug.so");
    Talon::Plugin::Instance().SetModuleFile("modonly", "talon_greeterplug.so");
  }
};

TEST_F(PluginFactoryTest, ModuleRegistrationsReachTheHostRegistry) {
  auto& factory = Talon::PluginFactory<ITestGreeter>::Instance();
  // Loading happens on lookup; the module's second registrar of "greeter" replaced its first.
  std::unique_ptr<ITestGreeter> g(factory.GetPlugin("greeter"));
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Greet(), "module");
  // Each call builds a new object.
  std::unique_ptr<ITestGreeter> g2(factory.GetPlugin("greeter"));
  EXPECT_NE(g.get(), g2.get());

  // A registration made later by the host replaces the module's one.
  static Talon::PluginRegistrar<ITestGreeter, HostGreeter> hostGreeter("greeter");
  std::unique_ptr<ITestGreeter> g3(factory.GetPlugin("greeter"));
  EXPECT_EQ(g3->Greet(), "host");

  // Initialising again (the module is already loaded) changes nothing.
  EXPECT_TRUE(Talon::Plugin::Instance().Initialize("modonly"));
  std::vector<std::string> names = factory.GetNames();
  EXPECT_EQ(names, (std::vector<std::string>{"greeter", "modonly"}));
  // Registries are per interface.
  EXPECT_TRUE(Talon::PluginFactory<OtherIf>::Instance().GetNames().empty());
}

TEST_F(PluginFactoryTest, UnknownNamePrintsAndAnswersNull) {
  testing::internal::CaptureStdout();
  ITestGreeter* g = Talon::PluginFactory<ITestGreeter>::Instance().GetPlugin("nosuchplugin");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(out, "No plugin found for nosuchplugin\n");
}

TEST_F(PluginFactoryTest, NamesLeavingThePluginDirectoryAreNotLoaded) {
  for (const char* name : {"../modules/talon_greeterplug", "/tmp/x", "..", ""}) {
    EXPECT_FALSE(Talon::Plugin::Instance().Initialize(name)) << name;
  }
}
