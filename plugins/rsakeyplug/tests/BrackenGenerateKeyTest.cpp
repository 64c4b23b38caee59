// BrackenGenerateKey: the seed material the key library receives, PEM texts the openssl
// command accepts, determinism in the seed, and key files written both or neither.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "BrackenGenerateKey.h"
#include "BrackenRecorder.h"
#include "sysenv/testing/PrintCapture.h"
#include "ToolRun.h"
#include "talon/Plugin.h"
#include "talon/PluginFactory.h"

namespace {

using PluginTest::RunTool;

std::string Text(const XP::CSlice<unsigned char>& slice) {
  return std::string(reinterpret_cast<const char*>(slice.GetBegin()), slice.GetSize());
}

std::string Repeat(const std::string& seed, size_t length) {
  std::string m;
  while (m.size() < length) m += seed;
  return m.substr(0, length);
}

int Mode(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode) : -1;
}

class BrackenGenerateKeyTest : public testing::Test {
 protected:
  void SetUp() override {
    BrackenRecorder::Clear();
    BrackenRecorder::SetForward(true);
  }
  void TearDown() override { BrackenRecorder::SetForward(true); }
};

}  // namespace

TEST_F(BrackenGenerateKeyTest, TheLibraryReceivesTheSeedRepeatedToTheKeyBytes) {
  SysEnv::Testing::PrintCapture printed;
  BrackenRecorder::SetForward(false);
  BrackenGenerateKey generator;
  Talon::RsaKeyGenerator::RsaKeyPair_t pair;
  EXPECT_FALSE(generator.GenerateKeyToBuffer("", pair));  // refused before the library
  EXPECT_TRUE(printed.Lines().empty());
  EXPECT_FALSE(generator.GenerateKeyToBuffer("abc", pair));
  generator.Configure(4096);
  EXPECT_FALSE(generator.GenerateKeyToFile("a seed longer than nothing", "/nonexistent/priv", "/nonexistent/pub"));
  const std::string longSeed(600, 'x');
  EXPECT_FALSE(generator.GenerateKeyToBuffer(longSeed, pair));

  const std::vector<BrackenRecorder::Call_t> calls = BrackenRecorder::Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].bits, 2048);
  EXPECT_EQ(calls[0].material, Repeat("abc", 255) + "a");
  EXPECT_EQ(calls[0].material.size(), 256u);
  EXPECT_EQ(calls[1].bits, 4096);
  EXPECT_EQ(calls[1].material, Repeat("a seed longer than nothing", 512));
  EXPECT_EQ(calls[2].material, std::string(512, 'x'));
  EXPECT_EQ(printed.Count(": Failed to generate the RSA key pair."), 3u);
  EXPECT_EQ(printed.Lines().size(), 3u);
  EXPECT_EQ(printed.Lines()[0].find("GenerateKey()-"), 0u);
}

TEST_F(BrackenGenerateKeyTest, PemPairsAreSoundAndAFunctionOfTheSeed) {
  PluginTest::ScratchDir dir;
  BrackenGenerateKey generator;
  Talon::RsaKeyGenerator::RsaKeyPair_t a, b, c;
  ASSERT_TRUE(generator.GenerateKeyToBuffer("unit secret 1", a));
  ASSERT_TRUE(generator.GenerateKeyToBuffer("unit secret 1", b));
  ASSERT_TRUE(generator.GenerateKeyToBuffer("unit secret 2", c));
  EXPECT_EQ(Text(a.priv), Text(b.priv));
  EXPECT_EQ(Text(a.pub), Text(b.pub));
  EXPECT_NE(Text(a.pub), Text(c.pub));

  EXPECT_EQ(Text(a.priv).find("-----BEGIN RSA PRIVATE KEY-----\n"), 0u);
  EXPECT_EQ(Text(a.priv).find("ENCRYPTED"), std::string::npos);
  EXPECT_EQ(Text(a.pub).find("-----BEGIN PUBLIC KEY-----\n"), 0u);
  PluginTest::ToolResult_t check = RunTool({OPENSSL_BINARY, "rsa", "-check", "-noout", "-text"}, Text(a.priv));
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("Private-Key: (2048 bit, 2 primes)"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("publicExponent: 65537 (0x10001)"), std::string::npos);
  EXPECT_NE(check.out.find("RSA key ok"), std::string::npos);
  EXPECT_EQ(RunTool({OPENSSL_BINARY, "pkey", "-pubout"}, Text(a.priv)).out, Text(a.pub));
}

TEST_F(BrackenGenerateKeyTest, KeyFilesAreWrittenBothOrNeither) {
  PluginTest::ScratchDir dir;
  BrackenGenerateKey generator;
  Talon::RsaKeyGenerator::RsaKeyPair_t pair;
  ASSERT_TRUE(generator.GenerateKeyToBuffer("unit secret", pair));

  // A link at the private path is replaced, never followed.
  const std::string victim = dir / "victim", priv = dir / "priv.pem", pub = dir / "pub.pem";
  ASSERT_TRUE(PluginTest::WriteFile(victim, "untouched"));
  ASSERT_EQ(symlink(victim.c_str(), priv.c_str()), 0);
  ASSERT_TRUE(generator.GenerateKeyToFile("unit secret", priv, pub));
  EXPECT_EQ(PluginTest::ReadFile(victim), "untouched");
  EXPECT_EQ(PluginTest::ReadFile(priv), Text(pair.priv));
  EXPECT_EQ(PluginTest::ReadFile(pub), Text(pair.pub));
  EXPECT_EQ(Mode(priv), S_IFREG | 0600);
  EXPECT_EQ(Mode(pub), S_IFREG | 0600);

  SysEnv::Testing::PrintCapture printed;
  // The private key's directory is missing: its write fails and nothing is written.
  const std::string freshPub = dir / "fresh-pub.pem";
  EXPECT_FALSE(generator.GenerateKeyToFile("other secret", dir / "missing/priv.pem", freshPub));
  EXPECT_EQ(printed.Count(": Failed to write private key, ret(0)."), 1u);
  EXPECT_EQ(Mode(freshPub), -1);
  // The public key's directory is missing: the old private key stays as it was.
  EXPECT_FALSE(generator.GenerateKeyToFile("other secret", priv, dir / "missing/pub.pem"));
  EXPECT_EQ(printed.Count(": Failed to write public key, ret(0)."), 1u);
  EXPECT_EQ(PluginTest::ReadFile(priv), Text(pair.priv));
  // The public path cannot be replaced (a directory) after the private key went in: the
  // old private key is put back, and where there was none, none is left.
  ASSERT_EQ(mkdir((dir / "pubdir").c_str(), 0700), 0);
  EXPECT_FALSE(generator.GenerateKeyToFile("other secret", priv, dir / "pubdir"));
  EXPECT_EQ(PluginTest::ReadFile(priv), Text(pair.priv));
  EXPECT_FALSE(generator.GenerateKeyToFile("other secret", dir / "new-priv.pem", dir / "pubdir"));
  EXPECT_EQ(Mode(dir / "new-priv.pem"), -1);
  EXPECT_EQ(printed.Count(": Failed to write public key, ret(0)."), 3u);
  // No temporary file is left behind.
  EXPECT_EQ(RunTool({"/usr/bin/find", dir.Path(), "-name", ".*.pem.*"}).out, "");
}

TEST_F(BrackenGenerateKeyTest, GeneratorsLiveSideBySide) {
  auto first = std::make_unique<BrackenGenerateKey>();
  std::vector<std::string> pubs(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([i, &pubs] {
      BrackenGenerateKey generator;
      Talon::RsaKeyGenerator::RsaKeyPair_t pair;
      if (generator.GenerateKeyToBuffer("thread " + std::to_string(i), pair)) pubs[i] = Text(pair.pub);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(pubs[0].empty());
  EXPECT_FALSE(pubs[1].empty());
  EXPECT_NE(pubs[0], pubs[1]);
  EXPECT_EQ(BrackenRecorder::Users(), 1);
  Talon::RsaKeyGenerator::RsaKeyPair_t pair;
  EXPECT_TRUE(first->GenerateKeyToBuffer("after the others", pair));
  first.reset();
  EXPECT_EQ(BrackenRecorder::Users(), 0);
}

TEST(RsaKeyPluginEntryTest, BrackenYieldsTheGeneratorOnce) {
  Talon::Plugin::Instance().SetDirectory(TALON_PLUGIN_BUILD_DIR);
  std::unique_ptr<Talon::RsaKeyGenerator> generator(
      Talon::PluginFactory<Talon::RsaKeyGenerator>::Instance().GetPlugin("bracken"));
  ASSERT_TRUE(generator);
  EXPECT_EQ(std::string(typeid(*generator).name()), typeid(BrackenGenerateKey).name());
  auto* before = Talon::PluginFactory<Talon::RsaKeyGenerator>::Instance().GetRegistrar("bracken");
  void* module = dlopen((std::string(TALON_PLUGIN_BUILD_DIR) + "/rsakeyplug.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr);
  auto entry = reinterpret_cast<void (*)()>(dlsym(module, "InitializePlugin"));
  ASSERT_NE(entry, nullptr);
  entry();
  EXPECT_EQ(Talon::PluginFactory<Talon::RsaKeyGenerator>::Instance().GetRegistrar("bracken"), before);
  EXPECT_EQ(Talon::PluginFactory<Talon::RsaKeyGenerator>::Instance().GetNames(), std::vector<std::string>{"bracken"});
  dlclose(module);
}
