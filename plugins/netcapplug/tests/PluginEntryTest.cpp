// The plug-in's entry: "pcap" under its three interfaces through the framework's loader, a
// second InitializePlugin, a later registration of the name, an unknown name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "PcapNetFile.h"
#include "PcapNetInputIf.h"
#include "PcapNetOutputIf.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"
#include "vireo/PluginRegistrar.h"

namespace {

class FixtureFile : public Vireo::NetFile {
 public:
  bool ConfigureFile(const std::string&, NetFileMode_e, uint64_t) override { return false; }
  uint64_t GetParseProgress() const override { return 0; }
  void StopParsingFile() override {}
  uint64_t GetDuration() const override { return 42; }
  uint64_t GetPosition() const override { return 0; }
  void SeekBegin(uint64_t) override {}
  bool Read(Vireo::EthFrame&) override { return false; }
  void Write(const Vireo::EthFrame&) override {}
};

template <class T>
std::string MadeType(const char* name) {
  std::unique_ptr<T> object(Vireo::PluginFactory<T>::Instance().GetPlugin(name));
  return object ? typeid(*object).name() : std::string("null");
}

}  // namespace

TEST(NetcapPluginEntryTest, PcapYieldsTheThreeClassesOnce) {
  Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
  const std::string path = std::string(VIREO_PLUGIN_BUILD_DIR) + "/netcapplug.so";
  void* opened = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(opened, nullptr) << dlerror();
  // Classes of the module and of this binary share their names.
  EXPECT_EQ(MadeType<Vireo::NetFile>("pcap"), typeid(PcapNetFile).name());
  EXPECT_EQ(MadeType<Vireo::NetOutputIf>("pcap"), typeid(PcapNetOutputIf).name());
  EXPECT_EQ(MadeType<Vireo::NetInputIf>("pcap"), typeid(PcapNetInputIf).name());

  // A second InitializePlugin changes nothing.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<void (*)()>(dlsym(module, "InitializePlugin"));
  ASSERT_NE(entry, nullptr);
  entry();
  EXPECT_EQ(Vireo::PluginFactory<Vireo::NetFile>::Instance().GetNames(), std::vector<std::string>{"pcap"});
  EXPECT_EQ(MadeType<Vireo::NetFile>("pcap"), typeid(PcapNetFile).name());
  dlclose(module);
  dlclose(opened);

  // A later registration of the name wins.
  static Vireo::PluginRegistrar<Vireo::NetFile, FixtureFile> fixtureFile("pcap");
  EXPECT_EQ(MadeType<Vireo::NetFile>("pcap"), typeid(FixtureFile).name());
  EXPECT_EQ(MadeType<Vireo::NetOutputIf>("pcap"), typeid(PcapNetOutputIf).name());

  testing::internal::CaptureStdout();
  EXPECT_EQ(MadeType<Vireo::NetOutputIf>("pcapx"), "null");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "No plugin found for pcapx\n");
}
