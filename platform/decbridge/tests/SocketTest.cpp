// The player on the network, in a network namespace of the test's own: ffmpeg sends the
// test streams to multicast groups on loopback, as the controller's stream arrives on the
// SoC. Skipped when no namespace can be made or ffmpeg is missing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "ChildChecks.h"
#include "LibraryFixture.h"
#include "TestStreams.h"
#include "sysenv/testing/NetNamespace.h"

namespace {

const char* const kGroup = "227.11.22.33";
const char* const kOtherGroup = "227.11.22.34";
const uint16_t kPort = 1234;

int Send(const std::string& name, const char* group, const char* rate) {
  return ChildChecks::SendWithFfmpeg(name, group, kPort, rate);
}

AV_STATUS_INFO_S Status(uint32_t player) {
  AV_STATUS_INFO_S s;
  std::memset(&s, 0, sizeof s);
  av_get_status_info(player, &s);
  return s;
}

// Waits until the counts stop moving (the sender is done and the buffers are read).
AV_STATUS_INFO_S Settled(uint32_t player) {
  AV_STATUS_INFO_S last = Status(player);
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    AV_STATUS_INFO_S now = Status(player);
    if (now.u32VideoFrameCount == last.u32VideoFrameCount && now.u32AudioFrameCount == last.u32AudioFrameCount &&
        now.u32TsUsageSize == 0)
      return now;
    last = now;
  }
  return last;
}

void Configure(uint32_t player, uint16_t video, uint32_t videoCodec, uint16_t audio, uint32_t audioCodec) {
  AV_SETTING_S s;
  av_get_config(player, &s);
  s.u16VideoPid = video;
  s.u32VideoCodec = videoCodec;
  s.u16AudioPid = audio;
  s.u32AudioCodec = audioCodec;
  CHECK_EQ(av_set_config(player, &s), 0);
  CHECK_EQ(av_start_video(player), 0);
  CHECK_EQ(av_start_audio(player), 0);
}

AV_IP_INPUT_S Input(const char* group) {
  AV_IP_INPUT_S input;
  std::memset(&input, 0, sizeof input);
  std::strcpy(input.szIpAddress, group);
  input.u16Port = kPort;
  return input;
}

// Sends datagrams that are no whole packets to the group until told to stop.
void Garbage(const char* group, std::atomic<bool>& stop) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  in_addr local;
  inet_pton(AF_INET, "127.0.0.1", &local);
  setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(kPort);
  inet_pton(AF_INET, group, &to.sin_addr);
  std::vector<uint8_t> junk(1400, 0x47);
  for (size_t k = 0; !stop.load(); ++k) {
    size_t n = 1 + (k * 37) % 1300;
    if (n % 188 == 0)
      ++n;
    sendto(s, junk.data(), n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  close(s);
}

int Body() {
  AV_INIT_ATTR_S attr;
  const AV_CREATE_ATTR_S create = {AV_SOURCE_NETWORK_TS, 0};
  uint32_t player = 0;
  CHECK_EQ(system_init(), 0);
  CHECK_EQ(av_init(&attr), 0);
  CHECK_EQ(av_create(&player, &create), 0);
  AV_IP_INPUT_S input = Input(kGroup);
  CHECK_EQ(av_prepare(&input), 0);

  // The stream as ffmpeg sends it at its own rate, with garbage datagrams in between.
  nlohmann::json probe = TestStreams::Probe("mpeg2_576i");
  Configure(player, 0x100, DB_VCODEC_MPEG2, 0x101, DB_ACODEC_MPEG1);
  std::atomic<bool> stop{false};
  std::thread garbage(Garbage, kGroup, std::ref(stop));
  CHECK_EQ(Send("mpeg2_576i", kGroup, "-re"), 0);
  stop = true;
  garbage.join();
  AV_STATUS_INFO_S s = Settled(player);
  long video = TestStreams::Number(probe["streams"][0], "nb_read_packets");
  long audio = TestStreams::Number(probe["streams"][1], "nb_read_packets");
  CHECK(s.u32VideoFrameCount >= video - 2 && s.u32VideoFrameCount <= video);
  CHECK(s.u32AudioFrameCount >= audio - 2 && s.u32AudioFrameCount <= audio);
  CHECK_EQ(s.u32Width, 720);
  CHECK_EQ(s.u32Height, 576);
  CHECK_EQ(s.u32Scan, 1);
  CHECK_EQ(s.u16FrameRateInt, 25);
  CHECK_EQ(s.u32Mpeg2Level, TestStreams::Number(probe["streams"][0], "level"));
  CHECK_EQ(s.u32SampleRate, 48000);
  CHECK_EQ(s.u32Channels, TestStreams::Number(probe["streams"][1], "channels"));
  AV_STREAM_INFO_S info;
  CHECK_EQ(av_get_stream_info(player, &info), 0);
  CHECK_EQ(info.u32ProgramCount, 1);
  CHECK_EQ(info.astProgram[0].u16ServiceNumber, probe["programs"][0]["program_num"].get<int>());
  CHECK(std::string(info.astProgram[0].szServiceName) == TestStreams::Text(probe["programs"][0]["tags"], "service_name"));
  CHECK_EQ(info.astVideo[0].u32Pid, 0x100);
  CHECK_EQ(info.astAudio[0].u64BitRate, TestStreams::Number(probe["streams"][1], "bit_rate"));
  DecBridge::InputCounters c = DecBridge::Internal::Counters(player);
  CHECK(c.badDatagrams > 0);
  CHECK_EQ(c.continuityErrors, 0);

  // Stopped, the decoder counts nothing more.
  CHECK_EQ(av_stop(player), 0);
  CHECK_EQ(Send("mpeg2_576i", kGroup, "8"), 0);
  AV_STATUS_INFO_S stopped = Settled(player);
  CHECK_EQ(stopped.u32VideoFrameCount, s.u32VideoFrameCount);
  CHECK_EQ(stopped.u32AudioFrameCount, s.u32AudioFrameCount);

  // A codec that is not the stream's decodes nothing.
  CHECK_EQ(av_reset(player), 0);
  Configure(player, 0x100, DB_VCODEC_HEVC, 0x101, DB_ACODEC_AC3);
  CHECK_EQ(Send("mpeg2_576i", kGroup, "8"), 0);
  CHECK_EQ(Settled(player).u32VideoFrameCount, 0);
  CHECK_EQ(Settled(player).u32AudioFrameCount, 0);

  // A second prepare leaves the first group for the other.
  input = Input(kOtherGroup);
  CHECK_EQ(av_prepare(&input), 0);
  CHECK_EQ(av_reset(player), 0);
  Configure(player, 0x100, DB_VCODEC_H264, 0x101, DB_ACODEC_AAC);
  CHECK_EQ(Send("h264_720p", kGroup, "8"), 0);
  CHECK_EQ(Settled(player).u32VideoFrameCount, 0);
  CHECK_EQ(Send("h264_720p", kOtherGroup, "8"), 0);
  AV_STATUS_INFO_S moved = Settled(player);
  CHECK(moved.u32VideoFrameCount > 50);
  CHECK_EQ(moved.u32Width, 1280);
  CHECK_EQ(moved.u32AudioFormat, DB_ACODEC_AAC);

  CHECK_EQ(av_destory(player), 0);
  return ChildChecks::Failures();
}

TEST_F(LibraryTest, ReceivesTheStreamFromItsGroupInANamespace) {
  REQUIRE_STREAM("mpeg2_576i");
  REQUIRE_STREAM("h264_720p");
  int rc = SysEnv::Testing::RunInFreshNetNamespace(Body);
  if (rc == SysEnv::Testing::kNetNamespaceRefused)
    GTEST_SKIP() << "no network namespace could be made here";
  EXPECT_EQ(rc, 0) << "failed checks, see the lines above";
}

}  // namespace
