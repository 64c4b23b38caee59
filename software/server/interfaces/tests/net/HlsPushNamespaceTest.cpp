// The HLS input in push mode against the unit's web server, in a network namespace of the
// test's own (nginx on eth0's address, port 80: the push URL has no port). ffmpeg pushes by
// PUT into both URL forms and, last, writes straight into the live folder, each for 16 s
// without deleting anything itself: the input reads the pushed playlist back, its cleaning
// keeps the folder to the playlist's last two generations, and when the encoder ends the
// state is 8 (read to its end) and the folder is emptied.
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../ReceiverFixture.h"
#include "HlsOrigin.h"
#include "HlsRxInterface.h"
#include "sysenv/SysPath.h"
#include "sysenv/testing/NetNamespace.h"
#include "vireo/Plugin.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPushSeconds = 16;
constexpr int kListSize = 3;  // ffmpeg's playlist window of 0.5 s segments
// The playlist's two generations as the last cleaning saw them (2 s apart: two windows) and
// the four segments of the 2 s before the next one, with as much again of slack for a
// loaded machine. Without the cleaning the folder gains two segments a second.
constexpr size_t kMaxSegments = 2 * kListSize + 8;

size_t SegmentsIn(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".ts") ++n;
  return n;
}

size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file()) ++n;
  return n;
}

struct Sink {
  void Put(const Vireo::TsPacket&) { count.fetch_add(1); }
  std::atomic<uint64_t> count{0};
};

TEST(HlsPushNamespaceTest, PushedFoldersStayWithinTwoGenerationsAndTheEndEmptiesThem) {
  for (const char* tool : {"nginx", "ffmpeg"})
    if (!SysEnv::Testing::HaveProgram(tool)) GTEST_SKIP() << tool << " is not installed";
  SysEnv::Testing::TempDir dir("khpn");
  const std::string src = dir / "src.ts";
  ASSERT_TRUE(HlsTest::MakeSource(src, 4, 12, dir.Path()));
  const int rc = SysEnv::Testing::RunInFreshNetNamespace([&] {
    SysEnv::SetSimulated(true);  // eth0 is this namespace's loopback
    Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
    const std::string media = dir / "media";
    std::filesystem::create_directories(media);
    HlsTest::PushServer server(KESTREL_WEB_NGINX_DIR, "127.0.0.1:80", media);
    if (!server.WaitReady(80)) {
      ADD_FAILURE() << "nginx on port 80: " << server.ErrorLog();
      return 1;
    }
    ReceiverRig rig(".7");
    rig.AddAdapter(".1", "eth0", "127.0.0.1", 0);
    rig.Select(".7", ".11", "1");
    rig.Set("hlsrxNic", ".7", ".1");
    rig.Set("hlsrxMode", ".7", "2");
    rig.Set("inputsrcState", ".7", "1");
    HlsRxInterface input(rig.m_Engine, media);
    Sink sink;
    input.Subscribe(XP::INTERNAL::GetFunctorFactory(&Sink::Put).Bind<&Sink::Put>(&sink));
    input.SetReceiveState(ENABLE_ENABLED);
    input.Initialize();  // the stored push mode: the gateway form

    const struct {
      const char* name;
      bool liveForm;
      bool put;
    } phases[] = {{"PUT, gateway form", false, true}, {"PUT, live form", true, true}, {"written in place", true, false}};
    for (const auto& phase : phases) {
      SCOPED_TRACE(phase.name);
      if (phase.liveForm && input.GetUrl().find("/live.7/") == std::string::npos) {
        input.HandleVars("hlsrxMode", Talon::COid(7), Talon::CParam("2"));
        input.HandleTalonEvent(Talon::TALON_EVENT_TXN_END);
      }
      const std::string url = input.GetUrl();
      const std::string folder = media + (phase.liveForm ? "/.hls/live.7" : "/gateway.7");
      const std::string target = phase.put ? url : folder + url.substr(url.rfind('/'));
      std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-stream_loop", "-1",
                                       "-i", src, "-c", "copy", "-f", "hls", "-hls_time", "0.5", "-hls_list_size",
                                       std::to_string(kListSize)};
      if (phase.put) args.insert(args.end(), {"-method", "PUT"});
      args.push_back(target);
      const uint64_t before = sink.count.load();
      const pid_t encoder = HlsTest::Spawn(args, dir.Path());
      EXPECT_GT(encoder, 0);
      size_t most = 0;
      bool reading = false;
      for (const auto end = Clock::now() + std::chrono::seconds(kPushSeconds); Clock::now() < end;) {
        most = std::max(most, SegmentsIn(folder));
        reading = reading || rig.Get("hlsrxConnectionState") == "7";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      EXPECT_LE(most, kMaxSegments) << "segments in the folder at once";
      EXPECT_TRUE(reading);
      EXPECT_GT(sink.count.load(), before + 1000) << "packets of the pushed stream";
      // Ended, ffmpeg closes the playlist (ENDLIST): read out, then the folder is emptied.
      if (encoder > 0) {
        ::kill(encoder, SIGINT);
        EXPECT_NE(-1, SysEnv::Testing::WaitSpawned(encoder, 10000));  // 255: ended by the signal
      }
      EXPECT_TRUE(SysEnv::Testing::WaitUntil([&] { return rig.Get("hlsrxConnectionState") == "8"; }, 20000));
      EXPECT_TRUE(SysEnv::Testing::WaitUntil([&] { return FilesIn(folder) == 0; }, 5000))
          << FilesIn(folder) << " files left";
    }
    input.Unsubscribe(XP::INTERNAL::GetFunctorFactory(&Sink::Put).Bind<&Sink::Put>(&sink));
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  if (rc == SysEnv::Testing::kNetNamespaceRefused) GTEST_SKIP() << "no network namespace could be made";
  EXPECT_EQ(0, rc);
}

}  // namespace
