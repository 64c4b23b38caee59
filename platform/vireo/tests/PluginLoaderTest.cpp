// The plug-in loader and factories against tiny test modules opened with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "TestInterfaces.h"
#include "pluginload/PluginModuleLoader.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"
#include "vireo/PluginRegistrar.h"

namespace {

using VireoTest::TestSink;
using VireoTest::TestSource;

// Both modules register under the name "twin"; the tests tell them apart by the answers "A" and
// "B" would give.
const std::string kModuleA = "vireo_test_twin_a.so";
const std::string kModuleB = "vireo_test_twin_b.so";

// A module's own entry, found in the already loaded module (never loads it).
template <typename Fn>
Fn ModuleEntry(const std::string& file, const char* symbol) {
  const std::string path = std::string(VIREO_TEST_MODULES_DIR) + "/" + file;
  // RTLD_NOLOAD gives a handle only for a module already in the process, else null, which the
  // callers catch with ASSERT_NE. The function stays callable after dlclose because the loader
  // still holds its own reference.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return nullptr;
  Fn fn = reinterpret_cast<Fn>(dlsym(handle, symbol));
  dlclose(handle);  // drops only the reference RTLD_NOLOAD added
  return fn;
}

// Plugin and the factories are single instances for the whole process, so modules and
// registrations outlast a test. SetUp therefore sets the directory and the "twin" entry anew each
// time, and a test may find the modules already loaded.
class PluginLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Vireo::Plugin::Instance().SetDirectory(VIREO_TEST_MODULES_DIR);
    // The order counts: B comes second, so its registration is the one that stays.
    ASSERT_TRUE(Vireo::Plugin::Instance().SetModules("twin", {kModuleA, kModuleB}));
  }
  void TearDown() override { Vireo::Plugin::Instance().SetDirectory(""); }
};

TEST_F(PluginLoaderTest, TwoModulesUnderOneNameLoadOnceAndTheLaterRegistrationWins) {
  ASSERT_TRUE(Vireo::Plugin::Instance().Initialize("twin"));
  ASSERT_TRUE(Vireo::Plugin::Instance().Initialize("twin"));

  // The caller owns what GetPlugin returns.
  std::unique_ptr<TestSource> first(Vireo::PluginFactory<TestSource>::Instance().GetPlugin("twin"));
  std::unique_ptr<TestSource> second(Vireo::PluginFactory<TestSource>::Instance().GetPlugin("twin"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first.get(), second.get());  // a new object on every call
  EXPECT_EQ(first->Who(), "B");          // B registered after A under the same name

  std::unique_ptr<TestSink> sink(Vireo::PluginFactory<TestSink>::Instance().GetPlugin("twin"));
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(sink->Who(), "sink B");

  // Each module's InitializePlugin ran exactly once, whatever the number of requests.
  auto callsA = ModuleEntry<VireoTestInitCalls_t>(kModuleA, "VireoTestInitCalls");
  auto callsB = ModuleEntry<VireoTestInitCalls_t>(kModuleB, "VireoTestInitCalls");
  ASSERT_NE(callsA, nullptr);
  ASSERT_NE(callsB, nullptr);
  // The counts belong to the process, not to this test, so they must be 1 even if another test
  // loaded the modules before.
  EXPECT_EQ(callsA(), 1);
  EXPECT_EQ(callsB(), 1);
}

// The factory is a template, so each shared object could end up with an instance of its own. A
// module would then register in a factory the program never asks. Equal addresses show that there
// is one.
TEST_F(PluginLoaderTest, ModulesAndProgramShareOneFactoryPerInterface) {
  ASSERT_TRUE(Vireo::Plugin::Instance().Initialize("twin"));
  auto addressA = ModuleEntry<VireoTestFactoryAddress_t>(kModuleA, "VireoTestFactoryAddress");
  auto addressB = ModuleEntry<VireoTestFactoryAddress_t>(kModuleB, "VireoTestFactoryAddress");
  ASSERT_NE(addressA, nullptr);
  ASSERT_NE(addressB, nullptr);
  void* mine = &Vireo::PluginFactory<TestSource>::Instance();
  EXPECT_EQ(addressA(), mine);
  EXPECT_EQ(addressB(), mine);
  // Another interface has another factory, which is why one name can serve both a source and a
  // sink.
  EXPECT_NE(static_cast<void*>(&Vireo::PluginFactory<TestSink>::Instance()), mine);
  // The list is exact, so no other TestSource may be registered before this point; "local" is
  // added only when a later test runs.
  EXPECT_EQ(Vireo::PluginFactory<TestSource>::Instance().GetNames(), std::vector<std::string>{"twin"});
}

TEST_F(PluginLoaderTest, MissingNamePrintsTheMessageAndLeavesTheRegistryAsItWas) {
  ASSERT_TRUE(Vireo::Plugin::Instance().Initialize("twin"));
  // Taken after "twin" is loaded, so that a difference at the end can only come from the failed
  // requests.
  const std::vector<std::string> before = Vireo::PluginFactory<TestSource>::Instance().GetNames();

  // Not in the table at all, and in the table with a module file that does not exist.
  ASSERT_TRUE(Vireo::Plugin::Instance().SetModules("ghost", {"vireo_test_ghost.so"}));
  for (const std::string name : {"nosuch", "ghost"}) {
    ::testing::internal::CaptureStdout();
    TestSource* none = Vireo::PluginFactory<TestSource>::Instance().GetPlugin(name);
    // The message goes to standard output, so each request is captured by itself and compared
    // whole, with its line end.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "No plugin found for " + name + "\n");
    EXPECT_EQ(none, nullptr);
  }
  EXPECT_FALSE(Vireo::Plugin::Instance().Initialize("nosuch"));
  EXPECT_FALSE(Vireo::Plugin::Instance().Initialize("ghost"));
  EXPECT_EQ(Vireo::PluginFactory<TestSource>::Instance().GetNames(), before);
  // The table outlives the test, so the module list of "ghost" is emptied again.
  Vireo::Plugin::Instance().SetModules("ghost", {});
}

TEST_F(PluginLoaderTest, NamesAreNeverPaths) {
  // A path-like name is only a key of the table, and the table takes plain file names only.
  EXPECT_FALSE(Vireo::Plugin::Instance().Initialize(std::string(VIREO_TEST_MODULES_DIR) + "/" + kModuleA));
  EXPECT_FALSE(Vireo::Plugin::Instance().Initialize("../testmodules/vireo_test_twin_a"));
  // A refused call must also leave no entry behind, which the last check confirms.
  EXPECT_FALSE(Vireo::Plugin::Instance().SetModules("evil", {"../vireo_test_twin_a.so"}));
  EXPECT_FALSE(Vireo::Plugin::Instance().SetModules("evil", {"/tmp/x.so"}));
  EXPECT_TRUE(Vireo::Plugin::Instance().GetModules("evil").empty());
}

TEST_F(PluginLoaderTest, DirectoryComesFromSetterThenEnvironmentThenInstallation) {
  // An empty directory withdraws the one from SetUp, so that the next source, the environment, is
  // asked.
  Vireo::Plugin::Instance().SetDirectory("");
  const char* saved = std::getenv(Vireo::Plugin::kDirectoryVariable);
  // Copied because setenv and unsetenv may invalidate the pointer from getenv; afterwards saved
  // only tells whether the variable was set.
  const std::string savedValue = saved ? saved : "";
  setenv(Vireo::Plugin::kDirectoryVariable, "/opt/elsewhere", 1);
  EXPECT_EQ(Vireo::Plugin::Instance().GetDirectory(), "/opt/elsewhere");
  unsetenv(Vireo::Plugin::kDirectoryVariable);
  EXPECT_NE(Vireo::Plugin::Instance().GetDirectory().find("/vireo"), std::string::npos);
  Vireo::Plugin::Instance().SetDirectory("/opt/set");
  EXPECT_EQ(Vireo::Plugin::Instance().GetDirectory(), "/opt/set");
  // A variable that was not set at the start stays unset, as unsetenv left it.
  if (saved) setenv(Vireo::Plugin::kDirectoryVariable, savedValue.c_str(), 1);
}

// Uses the loader directly, without the name table, and expects a different result for each way to
// fail.
TEST(PluginModuleLoaderTest, RefusesOtherThanPlainFilesAndReportsMissingEntries) {
  PluginLoader::PluginModuleLoader loader;
  std::string error;
  // Refused for the form of its name, whatever file it may lead to.
  EXPECT_EQ(loader.Load(VIREO_TEST_MODULES_DIR, "../testmodules/vireo_test_noentry.so", error),
            PluginLoader::PluginModuleLoader::BadFileName);
  EXPECT_EQ(loader.Load(VIREO_TEST_MODULES_DIR, "", error), PluginLoader::PluginModuleLoader::BadFileName);
  // This module opens but lacks the entry function. The error text has to name that function, and
  // the module must not count as loaded.
  EXPECT_EQ(loader.Load(VIREO_TEST_MODULES_DIR, "vireo_test_noentry.so", error),
            PluginLoader::PluginModuleLoader::NoEntry);
  EXPECT_NE(error.find("InitializePlugin"), std::string::npos);
  EXPECT_FALSE(loader.IsLoaded(VIREO_TEST_MODULES_DIR, "vireo_test_noentry.so"));
  // A plain file name passes the name check, so the failure comes from opening it.
  EXPECT_EQ(loader.Load(VIREO_TEST_MODULES_DIR, "vireo_test_missing.so", error),
            PluginLoader::PluginModuleLoader::OpenFailed);
}

// Registrations made in the program itself follow the same rule: the last one of a name stays.
class LocalSource : public TestSource {
 public:
  std::string Who() const override { return "local"; }
};
class OtherLocalSource : public TestSource {
 public:
  std::string Who() const override { return "other local"; }
};

TEST(PluginFactoryTest, LaterRegistrationOfANameReplacesTheEarlier) {
  // A static local is constructed when control first reaches it, so the second registration
  // happens after the first lookup. At namespace scope both would be made before the test starts,
  // and the earlier one could not be observed.
  static Vireo::PluginRegistrar<TestSource, LocalSource> first("local");
  std::unique_ptr<TestSource> a(Vireo::PluginFactory<TestSource>::Instance().GetPlugin("local"));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Who(), "local");
  static Vireo::PluginRegistrar<TestSource, OtherLocalSource> second("local");
  std::unique_ptr<TestSource> b(Vireo::PluginFactory<TestSource>::Instance().GetPlugin("local"));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Who(), "other local");
}

// Reads table entries that the other tests leave alone; nothing is loaded. The last check pins
// only that both names lead to the same modules, not which ones.
TEST(PluginLoaderTableTest, KnownPluginNamesMapToTheirModules) {
  EXPECT_EQ(Vireo::Plugin::Instance().GetModules("haivision"), std::vector<std::string>{"srtplug.so"});
  EXPECT_EQ(Vireo::Plugin::Instance().GetModules("pcap"), std::vector<std::string>{"netcapplug.so"});
  EXPECT_EQ(Vireo::Plugin::Instance().GetModules("ffmpeg"), std::vector<std::string>{"ffmpegplug.so"});
  EXPECT_EQ(Vireo::Plugin::Instance().GetModules("zixi-in"), Vireo::Plugin::Instance().GetModules("zixi-out"));
}

}  // namespace
