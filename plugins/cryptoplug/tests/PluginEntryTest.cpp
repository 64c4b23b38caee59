// The "openssl" module as the framework loads it: both interfaces from the build's plug-in
// directory, a working object from each, and a second InitializePlugin that changes nothing.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <memory>
#include <string>
#include <typeinfo>

#include "OpensslBase64.h"
#include "OpensslRsa.h"
#include "talon/Plugin.h"
#include "talon/PluginFactory.h"

TEST(CryptoPluginEntryTest, OpensslYieldsBothClassesOnce) {
  Talon::Plugin::Instance().SetDirectory(TALON_PLUGIN_BUILD_DIR);
  std::unique_ptr<Talon::RsaCrypto> rsa(Talon::PluginFactory<Talon::RsaCrypto>::Instance().GetPlugin("openssl"));
  std::unique_ptr<Talon::Base64Crypto> b64(Talon::PluginFactory<Talon::Base64Crypto>::Instance().GetPlugin("openssl"));
  ASSERT_TRUE(rsa && b64);
  // Classes of the module and of this binary share their names.
  EXPECT_EQ(std::string(typeid(*rsa).name()), typeid(OpensslRsa).name());
  EXPECT_EQ(std::string(typeid(*b64).name()), typeid(OpensslBase64).name());
  unsigned char abc[] = {'A', 'B', 'C'};
  XP::CSlice<unsigned char> text;
  ASSERT_TRUE(b64->Encode(XP::CSlice<unsigned char>(abc), text));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.GetBegin()), text.GetSize()), "QUJD\n");

  void* module = dlopen((std::string(TALON_PLUGIN_BUILD_DIR) + "/cryptoplug.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<void (*)()>(dlsym(module, "InitializePlugin"));
  ASSERT_NE(entry, nullptr);
  auto* before = Talon::PluginFactory<Talon::RsaCrypto>::Instance().GetRegistrar("openssl");
  entry();
  EXPECT_EQ(Talon::PluginFactory<Talon::RsaCrypto>::Instance().GetRegistrar("openssl"), before);
  EXPECT_EQ(Talon::PluginFactory<Talon::RsaCrypto>::Instance().GetNames(), std::vector<std::string>{"openssl"});
  EXPECT_EQ(Talon::PluginFactory<Talon::Base64Crypto>::Instance().GetNames(), std::vector<std::string>{"openssl"});
  dlclose(module);
}
