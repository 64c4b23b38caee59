// Loads every plug-in module the build made, by plug-in name through its framework's loader,
// and checks what each interface's registry then lists. A new plug-in adds its row to
// kModules (and its interfaces to the listings below); a module file without a row fails.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "talon/Base64Crypto.h"
#include "talon/HttpClient.h"
#include "talon/Plugin.h"
#include "talon/PluginFactory.h"
#include "talon/RsaCrypto.h"
#include "talon/RsaKeyGenerator.h"
#include "vireo/HlsTsInput.h"
#include "vireo/NetFile.h"
#include "vireo/NetInputIf.h"
#include "vireo/NetOutputIf.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"
#include "vireo/SrtModule.h"
#include "vireo/UrlContainer.h"
#include "vireo/ZixiTsInput.h"
#include "vireo/ZltpTsInput.h"

namespace {

// Checks the built plug-in modules against two tables: kModules says which file loads under which
// name and what interfaces it brings, kInterfaces how to read the names registered for an
// interface. The test lists the module files of both build directories, loads them through
// Vireo::Plugin or Talon::Plugin and gathers the (interface, name) pairs that should result, then
// compares these with the factories. The directories must be set before the first load, and the
// loads must come before the registries are read, since the singletons carry the state between
// these steps.
enum Framework_e { Media, Server };

struct Module_t {
  Framework_e framework;
  const char* file;
  const char* name;
  std::vector<std::string> interfaces;  // in the order of registration
};

// A row whose file was not built is passed over, and nothing is then expected from it. The
// interface strings must match those in kInterfaces exactly, because the test joins the two tables
// by text.
const std::vector<Module_t> kModules = {
    {Media, "srtplug.so", "haivision", {"Vireo::SrtModule"}},
    {Media, "ffmpegplug.so", "ffmpeg", {"Vireo::HlsTsInput", "Vireo::UrlContainer"}},
    {Media, "verrinplug.so", "verrin-in", {"Vireo::ZltpTsInput"}},
    {Media, "zixiplug.so", "zixi-in", {"Vireo::ZixiTsInput"}},
    {Media, "netcapplug.so", "pcap", {"Vireo::NetFile", "Vireo::NetOutputIf", "Vireo::NetInputIf"}},
    {Server, "cryptoplug.so", "openssl", {"Talon::RsaCrypto", "Talon::Base64Crypto"}},
    {Server, "rsakeyplug.so", "bracken", {"Talon::RsaKeyGenerator"}},
    {Server, "curlplug.so", "curl", {"Talon::HttpClient"}},
};

typedef std::function<std::vector<std::string>()> Names_t;

// Hides T behind Names_t, so registries of both frameworks fit one table. Instance() runs when the
// returned function is called, not while kInterfaces is built at start-up, so the names include
// modules loaded by then.
template <class T>
Names_t MediaNames() {
  return [] { return Vireo::PluginFactory<T>::Instance().GetNames(); };
}
template <class T>
Names_t ServerNames() {
  return [] { return Talon::PluginFactory<T>::Instance().GetNames(); };
}

const std::vector<std::pair<std::string, Names_t>> kInterfaces = {
    {"Vireo::SrtModule", MediaNames<Vireo::SrtModule>()},
    {"Vireo::UrlContainer", MediaNames<Vireo::UrlContainer>()},
    {"Vireo::NetFile", MediaNames<Vireo::NetFile>()},
    {"Vireo::NetOutputIf", MediaNames<Vireo::NetOutputIf>()},
    {"Vireo::NetInputIf", MediaNames<Vireo::NetInputIf>()},
    {"Vireo::HlsTsInput", MediaNames<Vireo::HlsTsInput>()},
    {"Vireo::ZltpTsInput", MediaNames<Vireo::ZltpTsInput>()},
    {"Vireo::ZixiTsInput", MediaNames<Vireo::ZixiTsInput>()},
    {"Talon::RsaCrypto", ServerNames<Talon::RsaCrypto>()},
    {"Talon::Base64Crypto", ServerNames<Talon::Base64Crypto>()},
    {"Talon::RsaKeyGenerator", ServerNames<Talon::RsaKeyGenerator>()},
    {"Talon::HttpClient", ServerNames<Talon::HttpClient>()},
};

// A directory that cannot be opened gives an empty list. The size check keeps size() - 3 from
// wrapping: srtplug.so has 10 characters and is compared from position 7.
std::vector<std::string> ModuleFiles(const std::string& directory) {
  std::vector<std::string> files;
  if (DIR* dir = ::opendir(directory.c_str())) {
    while (struct dirent* e = ::readdir(dir)) {
      std::string file = e->d_name;
      if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0) files.push_back(file);
    }
    ::closedir(dir);
  }
  // readdir promises no order; sorting makes the load order repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

TEST(AllPluginsTest, EveryBuiltModuleLoadsByNameAndRegistersItsInterfaces) {
  Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
  Talon::Plugin::Instance().SetDirectory(TALON_PLUGIN_BUILD_DIR);

  std::set<std::pair<std::string, std::string>> expected;  // (interface, name)
  for (Framework_e framework : {Media, Server}) {
    for (const std::string& file : ModuleFiles(framework == Media ? VIREO_PLUGIN_BUILD_DIR : TALON_PLUGIN_BUILD_DIR)) {
      auto row = std::find_if(kModules.begin(), kModules.end(),
                              [&](const Module_t& m) { return m.framework == framework && file == m.file; });
      if (row == kModules.end()) {
        ADD_FAILURE() << file << " is built but has no row in kModules";
        continue;
      }
      bool loaded = framework == Media ? Vireo::Plugin::Instance().Initialize(row->name)
                                       : Talon::Plugin::Instance().Initialize(row->name);
      EXPECT_TRUE(loaded) << file << " did not load as \"" << row->name << "\"";
      // Added even after a failed load, so a module that registered nothing also fails the
      // comparison below. For srtplug.so the pair is (Vireo::SrtModule, haivision).
      for (const std::string& interface : row->interfaces) expected.insert({interface, row->name});
    }
  }

  for (const auto& interface : kInterfaces) {
    std::vector<std::string> names = interface.second();
    std::vector<std::string> want;
    // The set is sorted, so want comes out in name order; the comparison is order-sensitive if an
    // interface ever has several names.
    for (const auto& e : expected)
      if (e.first == interface.first) want.push_back(e.second);
    std::string listing;
    for (const std::string& n : names) listing += " " + n;
    std::printf("%-24s%s\n", interface.first.c_str(), listing.c_str());
    EXPECT_EQ(names, want) << interface.first;
  }
}
