// The RTMP input end to end: ffmpeg publishes an H.264/AAC file to nginx's RTMP module, the
// input plays it through the real "ffmpeg" plug-in, and 20 s of its transport stream go to a
// file that ffprobe and ffmpeg read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "../ReceiverFixture.h"
#include "../RtmpTsCheck.h"
#include "RtmpRxInterface.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LogCapture.h"
#include "sysenv/testing/RtmpServer.h"
#include "sysenv/testing/ScheduleThread.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempDir.h"
#include "vireo/Plugin.h"

namespace {

using SysEnv::Testing::RtmpServer;

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// The input's packets: checked as they pass and written to a file.
struct TsFile {
  explicit TsFile(const std::string& path) : file(std::fopen(path.c_str(), "wb")) {}
  ~TsFile() { Close(); }
  void Packet(const Vireo::TsPacket& packet) {
    std::lock_guard<std::mutex> l(lock);
    if (!file) return;
    check.Put(packet.GetBytes());
    // The output opens mid-picture-group (when the rate first shows): the file starts at a
    // key frame, and it ends on whole pictures.
    if (window.Keep(packet.GetBytes())) std::fwrite(packet.GetBytes(), 1, 188, file);
  }
  void Close() {
    std::lock_guard<std::mutex> l(lock);
    if (file) std::fclose(file);
    file = nullptr;
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> l(lock);
    return check.Bytes();
  }
  std::mutex lock;
  FILE* file;
  RtmpTsCheck check;
  RtmpTsWindow window;  // its video PID set from the map by the test's thread
};

class RtmpRxEndToEndTest : public ReceiverFixture {
 protected:
  RtmpRxEndToEndTest() : ReceiverFixture(".9") { m_SecondAdapter = false; }
  void SetUp() override {
    if (!RtmpServer::Available() || !SysEnv::Testing::HaveProgram("ffprobe"))
      GTEST_SKIP() << "needs nginx, libnginx-mod-rtmp, ffmpeg and ffprobe";
    ReceiverFixture::SetUp();
    SysEnv::SetSimulated(true);  // eth0 is the loopback
    Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
    ASSERT_TRUE(m_Dir.Ok());
  }
  void TearDown() override {
    RtmpServer::End(m_Publisher);
    SysEnv::SetSimulated(false);
  }

  SysEnv::Testing::TempDir m_Dir{"rtmpe2e"};
  pid_t m_Publisher = -1;
};

TEST_F(RtmpRxEndToEndTest, TwentySecondsOfAPublishedStreamBecomeADecodableTransportStream) {
  // The eth0 row points at the loopback: the RTMP connection follows routing.
  m_Engine.UpdateVar("networkadapterIpAddress", Talon::COid(".1"), "127.0.0.1", false,
                     Talon::CParam(Talon::PARAM_OBJECT), true);
  Select(".9", ".11", "1");
  // FLV straight from the encoder, so its stream headers come first; near-constant rate.
  const std::string flv = m_Dir.Path() + "/clip.flv";
  ASSERT_EQ(std::system(("ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc2=size=320x180:rate=25 "
                         "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 10 -c:v libx264 -preset ultrafast "
                         "-pix_fmt yuv420p -g 25 -b:v 800k -minrate 800k -maxrate 800k -bufsize 400k "
                         "-x264-params nal-hrd=cbr -c:a aac -b:a 96k -f flv " +
                         flv)
                            .c_str()),
            0);
  const double duration =
      std::atof(Output("ffprobe -v error -show_entries format=duration -of csv=p=0 " + flv).c_str());
  ASSERT_GT(duration, 9.0);
  const double publisherRate = std::filesystem::file_size(flv) * 8 / duration;

  RtmpServer server;
  std::string error;
  ASSERT_TRUE(server.Start(m_Dir.Path() + "/nginx", error)) << error;
  const std::string url = server.Url("e2e");
  m_Publisher = RtmpServer::Publish(flv, url);
  ASSERT_GT(m_Publisher, 0);

  LogCapture log("kestrel52.input.RtmpRxInterface.9");
  LogCapture plugin("vireo.ffmpeg");
  SysEnv::Testing::ScheduleThread scheduleThread(m_Schedule);
  scheduleThread.Start();
  const std::string out = m_Dir.Path() + "/out.ts";
  Vireo::TsTransportGenerator::Counters_t counters;
  int videoPid = -1;
  TsFile file(out);
  const auto functor = XP::INTERNAL::GetFunctorFactory(&TsFile::Packet).Bind<&TsFile::Packet>(&file);
  {
    RtmpRxInterface input(m_Engine, m_Schedule);
    ASSERT_TRUE(input.GetUrlContainer()) << "ffmpegplug.so not loaded";
    input.Subscribe(functor);
    Set("rtmpinputUrl", ".9", url);
    Set("inputsrcState", ".9", "1");
    input.Initialize();
    ASSERT_TRUE(input.IsStarted());
    // Not from the packet callback: the input holds its lock while it stops the generator.
    ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return input.GetVideoPid() != RtmpRxInterface::NO_PID; }, 20000));
    videoPid = static_cast<int>(input.GetVideoPid()) + 256;
    file.window.SetVideoPid(videoPid);
    ASSERT_TRUE(SysEnv::Testing::WaitUntil([&] { return file.Bytes() > 0; }, 20000)) << "no packet in 20 s";
    const auto first = std::chrono::steady_clock::now();
    // The rate locks on five agreeing 2 s samples; then sync and rate are as published.
    EXPECT_TRUE(SysEnv::Testing::WaitUntil([&] { return input.IsBitrateLocked(); }, 20000));
    std::this_thread::sleep_until(first + std::chrono::seconds(20));
    EXPECT_EQ(Get("rtmpinputTsSync"), "1");
    const double measured = std::atof(Get("rtmpinputTsBitrate").c_str());
    EXPECT_NEAR(measured, publisherRate, publisherRate * 0.1);
    counters = input.Generator().GetCounters();
    file.window.Close();
    EXPECT_TRUE(SysEnv::Testing::WaitUntil([&] { return file.window.Closed(); }, 5000));
    EXPECT_EQ(counters.unitsOverflow, 0u);
    EXPECT_LE(input.GetMuxRate(), RtmpRxInterface::MIN_MUX_RATE);
    input.Unsubscribe(functor);
  }
  scheduleThread.Stop();
  file.Close();

  EXPECT_EQ(file.check.CcErrors(), 0u);
  EXPECT_EQ(file.check.SyncErrors(), 0u);
  EXPECT_GT(file.check.Pcrs(), 500u);
  // A PCR every 20 ms of the stream at its mux rate (10,000,000 at this input's rate).
  EXPECT_LE(file.check.WidestPcrSpacing(), 10000000 / 50 / 1504 + 2);
  const std::string programs = Output(
      "ffprobe -v error -show_entries program=program_num:program_tags=service_name,"
      "service_provider:stream=id,codec_name -of compact " +
      out);
  EXPECT_NE(programs.find("program_num=4096"), std::string::npos) << programs;
  // The container's stream indexes plus 256, in the order FLV shows the streams.
  const bool videoFirst = videoPid == 0x100;
  EXPECT_NE(programs.find(videoFirst ? "codec_name=h264|id=0x100" : "codec_name=h264|id=0x101"), std::string::npos)
      << programs;
  EXPECT_NE(programs.find(videoFirst ? "codec_name=aac|id=0x101" : "codec_name=aac|id=0x100"), std::string::npos)
      << programs;
  EXPECT_NE(programs.find("service_name=Service01"), std::string::npos) << programs;
  EXPECT_NE(programs.find("service_provider=norwick"), std::string::npos) << programs;
  EXPECT_EQ(Output("ffmpeg -nostdin -v error -i " + out + " -f null - 2>&1"), "")
      << testing::PrintToString(log.Lines()) << testing::PrintToString(plugin.Lines()) << " units without clock "
      << counters.unitsWithoutClock << ", late " << counters.lateUnits << ", without time "
      << counters.unitsWithoutTime;
}

}  // namespace
