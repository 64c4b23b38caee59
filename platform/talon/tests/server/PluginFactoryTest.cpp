// Plug-in registries: later registration replaces, one registry shared with a loaded
// module, lookups of unknown names, refusal of names that leave the plug-in directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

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

TEST_F(PluginFactoryTest, NameOutsideTheTableLoadsNothing) {
  // talon_unlistedplug.so sits in the plug-in directory, but no entry names it.
  testing::internal::CaptureStdout();
  ITestGreeter* g = Talon::PluginFactory<ITestGreeter>::Instance().GetPlugin("talon_unlistedplug");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g, nullptr);
  EXPECT_EQ(out, "No plugin found for talon_unlistedplug\n");
  // Listed, it loads.
  Talon::Plugin::Instance().SetModuleFile("talon_unlistedplug", "talon_unlistedplug.so");
  std::unique_ptr<ITestGreeter> listed(Talon::PluginFactory<ITestGreeter>::Instance().GetPlugin("talon_unlistedplug"));
  ASSERT_NE(listed, nullptr);
  EXPECT_EQ(listed->Greet(), "unlisted");
}

TEST_F(PluginFactoryTest, EntryMayAskForAnotherPlugin) {
  Talon::Plugin::Instance().SetModuleFile("chained", "talon_chainplug.so");
  std::promise<ITestGreeter*> made;
  std::future<ITestGreeter*> result = made.get_future();
  std::thread asker([&] { made.set_value(Talon::PluginFactory<ITestGreeter>::Instance().GetPlugin("chained")); });
  if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the loader deadlocked on a module entry that loads another plug-in";
    std::_Exit(1);  // the asker can never be joined
  }
  asker.join();
  std::unique_ptr<ITestGreeter> g(result.get());
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->Greet(), "chained");
}
