// The push locations of the unit's web server (web/nginx/hls-push.conf.in) in nginx, with
// ffmpeg pushing by PUT into both URL forms and the reader reading the pushed playlist back;
// nothing outside the two push folders is reachable.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "HlsOrigin.h"
#include "sysenv/SysPath.h"
#include "vireo/HlsTsInput.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"

namespace {

// Gives each test its own media tree and nginx. Besides the two push folders the tree holds a
// .coredump folder, which the server must not expose.
class HlsPushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip returns from SetUp, and the test body then does not run.
    for (const char* tool : {"nginx", "ffmpeg", "curl"})
      if (!SysEnv::Testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
    const std::string d = m_Dir.Path();
    m_Media = d + "/media";
    // Parents come before children, as mkdir makes one level at a time. The chmod is needed
    // because the umask narrows the mode given to mkdir.
    for (const std::string& f : {m_Media, m_Media + "/.hls", m_Media + "/.hls/live.7", m_Media + "/gateway.7",
                                 m_Media + "/.coredump"}) {
      ::mkdir(f.c_str(), 0777);
      ::chmod(f.c_str(), 0777);
    }
    // The file really exists, so a 404 for it shows that the path is closed and not that nothing
    // is there.
    m_Dir.Write("media/.coredump/core.1", "secret");
    m_Port = SysEnv::Testing::FreeLoopbackPort();
    m_Server.reset(new HlsTest::PushServer(KESTREL_WEB_NGINX_DIR, "127.0.0.1:" + std::to_string(m_Port), m_Media));
    // Spawning returns before nginx listens, so a request sent without this wait could be refused.
    ASSERT_TRUE(m_Server->WaitReady(m_Port)) << m_Server->ErrorLog();
  }
  std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
  // curl's status code of one request.
  std::string Status(const std::string& method, const std::string& path, const std::string& body = "") {
    // Without --path-as-is curl would fold "/../" itself and the climbing paths would never reach
    // the server. With the body discarded, the output is just the status code.
    std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-X", method,
                                     "--path-as-is"};
    if (!body.empty()) {
      m_Dir.Write("body", body);
      args.push_back("--data-binary");
      // The data option alone would make curl send a POST; the -X above keeps the method asked
      // for.
      args.push_back("@" + m_Dir.Path() + "/body");
    }
    args.push_back(Url(path));
    return SysEnv::Testing::RunInRoot(HlsTest::Resolved(args), m_Dir.Path(), 20000).out;
  }

  // Members go in reverse order, so m_Server stops nginx before the folder it serves goes.
  SysEnv::Testing::TempDir m_Dir{"khp"};
  std::string m_Media;
  uint16_t m_Port = 0;
  std::unique_ptr<HlsTest::PushServer> m_Server;
};

TEST_F(HlsPushTest, OnlyThePushFoldersTakeGetPutAndDelete) {
  // Row order matters: b.ts is put, read and then deleted, and the checks after the loop rely on
  // that. The first PUT also needs the folder "a" to be created on the way.
  const struct {
    const char* method;
    const char* path;
    const char* status;
  } cases[] = {
      {"PUT", "/hls/live.7/a/b.ts", "201"},      {"GET", "/hls/live.7/a/b.ts", "200"},
      {"PUT", "/hls/gateway.7/gateway.m3u8", "201"}, {"DELETE", "/hls/live.7/a/b.ts", "204"},
      {"POST", "/hls/live.7/c.ts", "403"},        {"PUT", "/hls/other.7/c.ts", "404"},
      {"GET", "/hls/live.7/", "404"},              {"GET", "/.coredump/core.1", "404"},
      {"GET", "/hls/live.7/../../.coredump/core.1", "404"}, {"PUT", "/hls/live.7/x%20y.ts", "404"},
      {"GET", "/hls/gateway.7/..%2F.coredump/core.1", "404"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.status, Status(c.method, c.path, std::string(c.method) == "PUT" ? "x" : "")) << c.method << " "
                                                                                              << c.path;
  EXPECT_TRUE(std::filesystem::exists(m_Media + "/gateway.7/gateway.m3u8"));
  EXPECT_FALSE(std::filesystem::exists(m_Media + "/.hls/live.7/a/b.ts"));
}

TEST_F(HlsPushTest, FfmpegPushesBothFormsAndTheReaderReadsThemBack) {
  SysEnv::Testing::TempDir source("khps");
  const std::string src = source / "src.ts";
  // 25 frames a second with a key frame every 25 gives one each second. The push copies the stream
  // and can cut only at key frames, so one-second segments depend on this.
  ASSERT_TRUE(HlsTest::MakeSource(src, 5, 25, source.Path()));
  SysEnv::SetSimulated(true);
  Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
  for (const std::string path : {"/hls/live.7/stream.m3u8", "/hls/gateway.7/gateway.m3u8"}) {
    SCOPED_TRACE(path);
    // The push runs to its end before the reader starts, and a list size of 0 keeps every segment
    // in the playlist, so the reader finds the whole stream.
    ASSERT_EQ(0, HlsTest::Run({"ffmpeg", "-nostdin", "-loglevel", "error", "-i", src, "-c", "copy", "-f", "hls",
                               "-hls_time", "1", "-hls_list_size", "0", "-method", "PUT", Url(path)},
                              source.Path()));
    // The two URL forms land at different depths: live.7 under the hidden .hls folder, gateway.7
    // directly under media.
    const std::string folder = path.find("live") != std::string::npos ? "/.hls/live.7" : "/gateway.7";
    EXPECT_TRUE(std::filesystem::exists(m_Media + folder + path.substr(path.rfind('/'))));
    std::unique_ptr<Vireo::HlsTsInput> input(Vireo::PluginFactory<Vireo::HlsTsInput>::Instance().GetPlugin("ffmpeg"));
    ASSERT_TRUE(input);
    HlsTest::Collector collector;
    input->Subscribe(XP::INTERNAL::GetFunctorFactory(&HlsTest::Collector::Packet)
                         .Bind<&HlsTest::Collector::Packet>(&collector));
    input->SetControlOutputRateByVireo(false);
    Vireo::HlsInputConfig_t config;
    config.mode = Vireo::HlsModePush;
    config.url = config.profile = Url(path);
    config.nic = "eth0";
    input->Configure(config);
    input->Start();
    // Expected rather than asserted, so that Stop below still runs after a timeout.
    EXPECT_TRUE(SysEnv::Testing::WaitUntil(
        [&] { return input->GetStatus(false).connectionState == Vireo::HlsStatusEndOfReading; }, 20000));
    // Packets are 188 bytes, so this takes at least 54 of them; a connection without real data
    // does not pass.
    EXPECT_GT(collector.Size(), 10000u);
    // The subscription holds the collector's address, and the collector is destroyed before input,
    // so reading has to end here.
    input->Stop();
  }
  SysEnv::SetSimulated(false);
}

}  // namespace
