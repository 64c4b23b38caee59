// The "ffmpeg" plug-in's HLS reader against a misbehaving origin (hls_origin.py): server
// errors past the discovery time-out and the recovery, redirections and the schemes they
// lead to (over TLS too: never down to http), oversized playlists, segments and keys, and
// Stop during a trickling transfer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "HlsOrigin.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/TempRoot.h"
#include "vireo/HlsTsInput.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"

namespace {

class FfHlsHostileOriginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SysEnv::Testing::HaveProgram("python3")) GTEST_SKIP() << "python3 is not installed";
    m_Port = SysEnv::Testing::FreeLoopbackPort();
    m_Origin = HlsTest::Spawn({"python3", FFMPEGPLUG_TEST_DIR "/hls_origin.py", std::to_string(m_Port)}, m_Dir.Path());
    ASSERT_TRUE(SysEnv::Testing::WaitUntil([this] { return HlsTest::PortOpen(m_Port); }, 10000));
    SysEnv::SetSimulated(true);
    Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
    m_Input.reset(Vireo::PluginFactory<Vireo::HlsTsInput>::Instance().GetPlugin("ffmpeg"));
    ASSERT_TRUE(m_Input);
    m_Input->Subscribe(XP::INTERNAL::GetFunctorFactory(&HlsTest::Collector::Packet)
                           .Bind<&HlsTest::Collector::Packet>(&m_Collector));
    m_Input->SetControlOutputRateByVireo(false);
  }
  void TearDown() override {
    if (m_Input) m_Input->Stop();
    m_Input.reset();
    if (m_Origin > 0) SysEnv::Testing::StopSpawned(m_Origin);
    SysEnv::SetSimulated(false);
  }
  void Play(const std::string& path, unsigned discoveryMs = 5000) {
    PlayUrl("http://127.0.0.1:" + std::to_string(m_Port) + path, discoveryMs);
  }
  void PlayUrl(const std::string& url, unsigned discoveryMs = 5000) {
    Vireo::HlsInputConfig_t c;
    c.url = url;
    c.nic = "eth0";
    c.discoveryTimeout = discoveryMs;
    m_Input->Configure(c);
    m_Input->Start();
  }
  Vireo::HlsStatus_e State() { return m_Input->GetStatus(false).connectionState; }
  bool WaitState(Vireo::HlsStatus_e state, int ms = 15000) {
    return SysEnv::Testing::WaitUntil([&] { return State() == state; }, ms);
  }

  SysEnv::Testing::TempDir m_Dir{"khh"};
  uint16_t m_Port = 0;
  pid_t m_Origin = -1;
  HlsTest::Collector m_Collector;
  std::unique_ptr<Vireo::HlsTsInput> m_Input;
};

TEST_F(FfHlsHostileOriginTest, ServerErrorsPastTheDiscoveryTimeOutThenRecovery) {
  Play("/fail/4/index.m3u8", 1000);
  EXPECT_TRUE(WaitState(Vireo::HlsStatusUnableToProcess, 3500));
  EXPECT_TRUE(WaitState(Vireo::HlsStatusEndOfReading));
  EXPECT_EQ(20u * 188, m_Collector.Size());
}

TEST_F(FfHlsHostileOriginTest, RedirectionsAndSchemes) {
  const struct {
    const char* path;
    Vireo::HlsStatus_e state;
  } cases[] = {
      {"/redir/4/index.m3u8", Vireo::HlsStatusEndOfReading},  // five hops are followed
      {"/redir/5/index.m3u8", Vireo::HlsStatusUnableToProcess},  // six are not
      {"/scheme/file", Vireo::HlsStatusUnableToProcess},
      {"/scheme/ftp", Vireo::HlsStatusUnableToProcess},
      {"/big/index.m3u8", Vireo::HlsStatusParseProfileFail},
      {"/bigkey/index.m3u8", Vireo::HlsStatusUnableToProcess},
  };
  for (const auto& c : cases) {
    Play(c.path);
    EXPECT_TRUE(WaitState(c.state)) << c.path << ": " << State();
    m_Input->Stop();
  }
}

// A TLS origin with a certificate made here, trusted through the CA file under the path
// root: its redirections are followed while they stay on https, never down to http.
TEST_F(FfHlsHostileOriginTest, AnHttpsOriginNeverLeadsDownToHttp) {
  if (!SysEnv::Testing::HaveProgram("openssl")) GTEST_SKIP() << "openssl is not installed";
  SysEnv::Testing::TempRoot root("khtls");
  const std::string cert = root / "cert.pem", key = root / "key.pem";
  ASSERT_EQ(0, HlsTest::Run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                             cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                            root.Path()));
  const uint16_t tlsPort = SysEnv::Testing::FreeLoopbackPort();
  const pid_t origin = HlsTest::Spawn(
      {"python3", FFMPEGPLUG_TEST_DIR "/hls_origin.py", std::to_string(tlsPort), cert, key, std::to_string(m_Port)},
      m_Dir.Path());
  ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return HlsTest::PortOpen(tlsPort); }, 10000));
  const std::string https = "https://127.0.0.1:" + std::to_string(tlsPort);
  const struct {
    const char* path;
    bool trusted;
    Vireo::HlsStatus_e state;
  } cases[] = {
      {"/redir/2/index.m3u8", false, Vireo::HlsStatusUnableToProcess},  // the certificate is checked
      {"/redir/2/index.m3u8", true, Vireo::HlsStatusEndOfReading},       // https to https is followed
      {"/tohttp/index.m3u8", true, Vireo::HlsStatusUnableToProcess},     // https to http is not
  };
  for (const auto& c : cases) {
    std::filesystem::remove(SysEnv::Path("/etc/ssl/certs/ca-certificates.crt"));
    if (c.trusted) root.WriteFile("/etc/ssl/certs/ca-certificates.crt", HlsTest::ReadFile(cert));
    m_Collector.Clear();
    PlayUrl(https + c.path);
    EXPECT_TRUE(WaitState(c.state)) << c.path << ": " << State();
    // Nothing of the http origin's stream was read.
    if (c.state == Vireo::HlsStatusUnableToProcess) {
      EXPECT_EQ(0u, m_Collector.Size()) << c.path;
    }
    m_Input->Stop();
  }
  SysEnv::Testing::StopSpawned(origin);
}

TEST_F(FfHlsHostileOriginTest, AnOversizedSegmentIsSkippedAndCounted) {
  Play("/bigseg/index.m3u8");
  ASSERT_TRUE(WaitState(Vireo::HlsStatusEndOfReading, 30000));
  EXPECT_EQ(0u, m_Collector.Size());
  EXPECT_EQ(1u, m_Input->GetStatus(true).reserved);
  EXPECT_EQ(0u, m_Input->GetStatus(false).reserved);
}

TEST_F(FfHlsHostileOriginTest, StopEndsATricklingTransferAtOnce) {
  Play("/trickle/index.m3u8");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto start = std::chrono::steady_clock::now();
  m_Input->Stop();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  // 100 ms is the goal; a loaded machine under the sanitizers gets a wider bound.
  EXPECT_LE(ms, std::getenv("KESTREL_TIMING_TESTS") ? 100 : 1000);
  EXPECT_EQ(Vireo::HlsStatusInvalid, State());
}

}  // namespace
