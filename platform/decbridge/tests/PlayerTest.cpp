// A player fed datagrams as they arrive from the network (without a socket): what it
// counts and reports for the configured streams, and its frame event.
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "LibraryFixture.h"
#include "TestStreams.h"

namespace {

using DecBridge::Internal::Counters;
using DecBridge::Internal::Inject;

// Guards g_Events, which the player's thread fills in Record and the test's thread clears and
// reads.
std::mutex g_EventsLock;
std::vector<AV_FRAME_INFO_S> g_Events;

// Copies the frame info, so the tests can read it after the callback has returned. What info
// points to depends on the event, hence the check before the cast.
int Record(uint32_t, AV_EVENT_E event, const void* info) {
  if (event == AV_EVENT_NEW_VIDEO_FRAME) {
    std::lock_guard<std::mutex> guard(g_EventsLock);
    g_Events.push_back(*static_cast<const AV_FRAME_INFO_S*>(info));
  }
  return 0;
}

// Gives each test one created player, which the test itself configures and starts. Data goes in
// through Inject, and since the player reads it on its own thread, Send ends with Drain so that
// Status is read only after the data has been taken in. Status here hides the base class's, which
// reads the status file.
class PlayerTest : public LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(system_init(), 0);
    AV_INIT_ATTR_S attr;
    ASSERT_EQ(av_init(&attr), 0);
    const AV_CREATE_ATTR_S create = {AV_SOURCE_NETWORK_TS, 0};
    ASSERT_EQ(av_create(&player, &create), 0);
    std::lock_guard<std::mutex> guard(g_EventsLock);
    g_Events.clear();
  }

  // Changes the settings the player already has, so fields not named here keep their values. The
  // PCR is taken from the video PID.
  void Configure(uint16_t video, uint32_t videoCodec, uint16_t audio, uint32_t audioCodec) {
    AV_SETTING_S s;
    ASSERT_EQ(av_get_config(player, &s), 0);
    s.u16VideoPid = video;
    s.u32VideoCodec = videoCodec;
    s.u16AudioPid = audio;
    s.u32AudioCodec = audioCodec;
    s.u16PcrPid = video;
    ASSERT_EQ(av_set_config(player, &s), 0);
  }
  // Sends the stream as datagrams of seven packets and waits until all are read.
  void Send(const std::vector<uint8_t>& ts, size_t from = 0, size_t to = SIZE_MAX) {
    // The default SIZE_MAX means up to the end. A datagram is 7 x 188 = 1316 bytes; the last one
    // may be shorter.
    to = std::min(to, ts.size());
    for (size_t i = from; i < to; i += 1316)
      Inject(player, ts.data() + i, std::min<size_t>(1316, to - i));
    Drain();
  }
  // Both used sizes must be zero in the same status; a status call that fails counts as not yet,
  // so it ends in the timeout.
  void Drain() {
    ASSERT_TRUE(WaitFor([&] {
      AV_STATUS_INFO_S s;
      return av_get_status_info(player, &s) == 0 && s.u32TsUsageSize == 0 && s.u32DmxUsedSize == 0;
    }));
  }
  // Zeroed first, so a call that fails, as for a destroyed player, reads as zeros.
  AV_STATUS_INFO_S Status() {
    AV_STATUS_INFO_S s;
    std::memset(&s, 0, sizeof s);
    av_get_status_info(player, &s);
    return s;
  }

  uint32_t player = 0;
};

TEST_F(PlayerTest, StatusAndFrameEventsDescribeTheConfiguredStreams) {
  REQUIRE_STREAM("mpeg2_576i");
  std::vector<uint8_t> ts = TestStreams::Load("mpeg2_576i");
  nlohmann::json probe = TestStreams::Probe("mpeg2_576i");
  long videoFrames = TestStreams::Number(probe["streams"][0], "nb_read_packets");
  long audioFrames = TestStreams::Number(probe["streams"][1], "nb_read_packets");
  Configure(0x100, DB_VCODEC_MPEG2, 0x101, DB_ACODEC_MPEG1);
  const AV_EVENT_CONFIG_S events = {AV_EVENT_NEW_VIDEO_FRAME, &Record, 1};
  ASSERT_EQ(av_set_event_config(player, &events), 0);
  ASSERT_EQ(av_start_audio(player), 0);
  ASSERT_EQ(av_start_video(player), 0);
  Send(ts);

  AV_STATUS_INFO_S s = Status();
  // The counts may fall one short of the packets the probe found, but the video count may not
  // exceed them.
  EXPECT_GE(static_cast<long>(s.u32VideoFrameCount), videoFrames - 1);
  EXPECT_LE(static_cast<long>(s.u32VideoFrameCount), videoFrames);
  EXPECT_GE(static_cast<long>(s.u32AudioFrameCount), audioFrames - 1);
  EXPECT_EQ(s.u32Width, 720u);
  EXPECT_EQ(s.u32Height, 576u);
  EXPECT_EQ(s.u32Scan, 1u);
  EXPECT_EQ(s.u16FrameRateInt, 25);
  EXPECT_EQ(s.u16FrameRateDec, 0);
  EXPECT_EQ(s.u32Mpeg2Profile, 4u);  // Main
  EXPECT_EQ(s.u32Mpeg2Level, 8u);    // Main
  EXPECT_EQ(s.u32AudioFormat, static_cast<uint32_t>(DB_ACODEC_MPEG1));
  EXPECT_EQ(s.u32SampleRate, 48000u);
  EXPECT_EQ(s.u32Channels, 1u);
  EXPECT_EQ(s.u32BitWidth, 0u);
  EXPECT_GT(s.u64AudioPts, 0u);
  EXPECT_EQ(s.u16VideoPid, 0x100);
  EXPECT_EQ(s.u16AudioPid, 0x101);
  EXPECT_EQ(s.u16PcrPid, 0x100);
  EXPECT_EQ(s.u32TsThresholdSize, 4u << 20);
  EXPECT_EQ(s.u32DmxBufSize, 2u << 20);

  // Events can trail the count, so this polls for the missing ones. The lock is taken anew for
  // each poll and released in between, or Record could not add the events awaited.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> guard(g_EventsLock);
    return g_Events.size() == s.u32VideoFrameCount;
  }));
  std::lock_guard<std::mutex> guard(g_EventsLock);
  for (size_t i = 0; i < g_Events.size(); ++i) {
    const AV_FRAME_INFO_S& e = g_Events[i];
    EXPECT_EQ(e.u32FrameIndex, i + 1);
    EXPECT_EQ(e.u32PixelFormat, static_cast<uint32_t>(DB_CHROMA_420));
    EXPECT_EQ(e.u32SourceHeight, 576u);
    EXPECT_EQ(e.u32AspectWidth, 4u);
    EXPECT_EQ(e.u32AspectHeight, 3u);
  }
}

TEST_F(PlayerTest, CountsStopWithTheDecoderAndStartOverAfterAReset) {
  REQUIRE_STREAM("h264_720p");
  std::vector<uint8_t> ts = TestStreams::Load("h264_720p");
  Configure(0x100, DB_VCODEC_H264, 0x101, DB_ACODEC_AAC);
  ASSERT_EQ(av_start_video(player), 0);
  ASSERT_EQ(av_start_audio(player), 0);
  Send(ts, 0, ts.size() / 2);
  AV_STATUS_INFO_S half = Status();
  EXPECT_GT(half.u32VideoFrameCount, 10u);
  EXPECT_GT(half.u32AudioFrameCount, 10u);
  EXPECT_EQ(half.u32Width, 1280u);
  EXPECT_EQ(half.u32Scan, 2u);
  EXPECT_EQ(half.u16FrameRateInt, 50);
  EXPECT_EQ(half.u32Mpeg2Profile, 0u);  // not MPEG-2
  EXPECT_EQ(half.u32AudioFormat, static_cast<uint32_t>(DB_ACODEC_AAC));
  EXPECT_EQ(half.u32Channels, 2u);

  ASSERT_EQ(av_stop(player), 0);
  // A stopped player still takes its datagrams in: Send waits until they are read, yet nothing is
  // counted.
  Send(ts, ts.size() / 2);
  EXPECT_EQ(Status().u32VideoFrameCount, half.u32VideoFrameCount);
  EXPECT_EQ(Status().u32AudioFrameCount, half.u32AudioFrameCount);

  ASSERT_EQ(av_reset(player), 0);
  AV_STATUS_INFO_S reset = Status();
  EXPECT_EQ(reset.u32VideoFrameCount, 0u);
  EXPECT_EQ(reset.u32Width, 0u);
  // No Configure follows the reset, so the reset has to keep the PIDs and codecs while it clears
  // the counts and picture size. The whole stream then gives more frames than the first half did.
  ASSERT_EQ(av_start_video(player), 0);
  Send(ts);
  EXPECT_GT(Status().u32VideoFrameCount, half.u32VideoFrameCount);
}

TEST_F(PlayerTest, AnAbsentPidOrAMismatchedCodecDecodesNothing) {
  REQUIRE_STREAM("h264_720p");
  std::vector<uint8_t> ts = TestStreams::Load("h264_720p");
  struct Row {
    const char* what;
    uint16_t video;
    uint32_t videoCodec;
    uint16_t audio;
    uint32_t audioCodec;
  };
  // The stream has H.264 on 0x100 and AAC on 0x101; the first row has the right codecs on wrong
  // PIDs, the others the right PIDs with wrong codecs.
  const Row rows[] = {
      {"absent PIDs", 0x200, DB_VCODEC_H264, 0x201, DB_ACODEC_AAC},
      {"mismatched codecs", 0x100, DB_VCODEC_MPEG2, 0x101, DB_ACODEC_AC3},
      {"HEVC for H.264, LATM for ADTS", 0x100, DB_VCODEC_HEVC, 0x101, DB_ACODEC_AAC_LATM},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_EQ(av_reset(player), 0);
    Configure(row.video, row.videoCodec, row.audio, row.audioCodec);
    ASSERT_EQ(av_start_video(player), 0);
    ASSERT_EQ(av_start_audio(player), 0);
    Send(ts);
    AV_STATUS_INFO_S s = Status();
    EXPECT_EQ(s.u32VideoFrameCount, 0u);
    EXPECT_EQ(s.u32AudioFrameCount, 0u);
    EXPECT_EQ(s.u32Width, 0u);
    EXPECT_EQ(s.u32SampleRate, 0u);
  }
  // What arrives is reported all the same.
  AV_STREAM_INFO_S info;
  // The last row asked for HEVC and LATM, yet the answers name H.264 and AAC: they come from the
  // stream and not from the configuration. Profile 66 is H.264 Baseline.
  ASSERT_EQ(av_get_stream_info(player, &info), 0);
  EXPECT_EQ(info.u32VideoCount, 1u);
  EXPECT_EQ(info.astVideo[0].u32Profile, 66u);
  EXPECT_EQ(info.u32AudioCount, 1u);
  AV_SETTING_S first;
  ASSERT_EQ(av_search_progInfo(&first), 0);
  EXPECT_EQ(first.u16VideoPid, 0x100);
  EXPECT_EQ(first.u32VideoCodec, static_cast<uint32_t>(DB_VCODEC_H264));
  EXPECT_EQ(first.u16AudioPid, 0x101);
  EXPECT_EQ(first.u32AudioCodec, static_cast<uint32_t>(DB_ACODEC_AAC));
  EXPECT_STREQ(first.szServiceName, "Service01");
}

TEST_F(PlayerTest, DatagramsThatAreNotWholePacketsChangeNothing) {
  REQUIRE_STREAM("mpeg2_576i");
  std::vector<uint8_t> ts = TestStreams::Load("mpeg2_576i");
  Configure(0x100, DB_VCODEC_MPEG2, 0x101, DB_ACODEC_MPEG2);
  ASSERT_EQ(av_start_video(player), 0);
  ASSERT_EQ(av_start_audio(player), 0);
  Send(ts);
  AV_STATUS_INFO_S clean = Status();
  ASSERT_EQ(av_reset(player), 0);
  ASSERT_EQ(av_start_video(player), 0);
  ASSERT_EQ(av_start_audio(player), 0);
  // 0x47 is the transport stream's sync byte, so the junk starts like a packet.
  std::vector<uint8_t> junk(1000, 0x47);
  unsigned sent = 0;
  for (size_t i = 0; i < ts.size(); i += 1316) {
    Inject(player, ts.data() + i, std::min<size_t>(1316, ts.size() - i));
    // Junk follows the first real datagram, the eleventh and so on, with lengths of 1, 2, 3 bytes
    // upwards; the modulus keeps the length within the 1000 bytes.
    if ((i / 1316) % 10 == 0) {
      Inject(player, junk.data(), 1 + sent % 999);
      ++sent;
    }
  }
  Drain();
  AV_STATUS_INFO_S s = Status();
  EXPECT_EQ(s.u32VideoFrameCount, clean.u32VideoFrameCount);
  EXPECT_EQ(s.u32AudioFrameCount, clean.u32AudioFrameCount);
  DecBridge::InputCounters c = Counters(player);
  EXPECT_EQ(c.badDatagrams, sent);
  EXPECT_EQ(c.continuityErrors, 0u);
}

std::atomic<bool> g_Hold{false};
std::atomic<bool> g_Held{false};
// Keeps the player's thread inside the callback while g_Hold is set, so that thread takes nothing
// more from the receive buffer; g_Held tells the test that it has got there.
int Hold(uint32_t, AV_EVENT_E, const void*) {
  g_Held = g_Hold.load();
  while (g_Hold.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

TEST_F(PlayerTest, TheReceiveBufferStaysWithinItsThreshold) {
  REQUIRE_STREAM("hevc_1080p");
  std::vector<uint8_t> ts = TestStreams::Load("hevc_1080p");
  ASSERT_EQ(av_set_udp_buffer_size(player, 1), 0);
  Configure(0x100, DB_VCODEC_HEVC, 0x101, DB_ACODEC_EAC3);
  const AV_EVENT_CONFIG_S events = {AV_EVENT_NEW_VIDEO_FRAME, &Hold, 1};
  ASSERT_EQ(av_set_event_config(player, &events), 0);
  ASSERT_EQ(av_start_video(player), 0);
  g_Held = false;
  g_Hold = true;  // the player's thread stops in its first callback
  auto round = [&] {
    for (size_t i = 0; i < ts.size(); i += 1316)
      Inject(player, ts.data() + i, std::min<size_t>(1316, ts.size() - i));
  };
  // Fed until it stops there (a loaded machine may not reach the first frame at once), then
  // enough to fill what it does not take.
  for (int r = 0; r < 40 && !g_Held.load(); ++r) {
    round();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The hold is released before leaving, or a callback that came late would never return.
  if (!g_Held.load()) {
    g_Hold = false;
    FAIL() << "no video frame callback";
  }
  for (int r = 0; r < 4; ++r) round();
  AV_STATUS_INFO_S s = Status();
  // The buffer must turn the surplus away and count it, neither growing past 1 MiB nor making
  // Inject wait for room.
  EXPECT_LE(s.u32TsUsageSize, s.u32TsThresholdSize);
  EXPECT_EQ(s.u32TsThresholdSize, 1u << 20);
  EXPECT_GT(Counters(player).overflows, 0u);
  EXPECT_GT(2ull * s.u32TsUsageSize, s.u32TsThresholdSize);  // what the decoder reports as overflowing
  g_Hold = false;
  Drain();
}

std::atomic<uint32_t> g_Window{0};
std::atomic<int> g_Calls{0};
// The sleep makes it likely that the destroy comes while a callback runs, and the call then needs
// the library's lock. If av_destory held that lock while waiting for the thread, neither could go
// on. g_Calls is raised last, so it counts finished calls.
int OpenWindow(uint32_t, AV_EVENT_E, const void*) {
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  vout_window_open(g_Window.load());  // takes the library's lock from the player's thread
  ++g_Calls;
  return 0;
}

TEST_F(PlayerTest, DestroyWaitsForACallbackThatCallsTheLibrary) {
  REQUIRE_STREAM("mpeg2_576i");
  std::vector<uint8_t> ts = TestStreams::Load("mpeg2_576i");
  VOUT_INIT_ATTR_S voutAttr;
  VOUT_CHANNEL_ATTR_S channelAttr;
  uint32_t display = 0, window = 0;
  ASSERT_EQ(vout_init(&voutAttr), 0);
  ASSERT_EQ(vout_open_channel(&display, &channelAttr), 0);
  ASSERT_EQ(vout_window_create(display, &window, nullptr), 0);
  ASSERT_EQ(vout_window_attach_input(window, 0, player), 0);
  g_Window = window;
  g_Calls = 0;
  Configure(0x100, DB_VCODEC_MPEG2, 0x101, DB_ACODEC_MPEG1);
  const AV_EVENT_CONFIG_S events = {AV_EVENT_NEW_VIDEO_FRAME, &OpenWindow, 1};
  ASSERT_EQ(av_set_event_config(player, &events), 0);
  ASSERT_EQ(av_start_video(player), 0);
  std::atomic<bool> sending{true};
  // Keeps sending through and after the destroy, so Inject also meets a handle that no longer
  // exists.
  std::thread sender([&] {
    while (sending.load())
      for (size_t i = 0; i < ts.size() && sending.load(); i += 1316)
        Inject(player, ts.data() + i, std::min<size_t>(1316, ts.size() - i));
  });
  ASSERT_TRUE(WaitFor([] { return g_Calls.load() > 3; }));
  EXPECT_EQ(av_destory(player), 0);
  int calls = g_Calls.load();
  // 50 ms is 25 times the callback's own sleep, which gives one still running time to raise the
  // count.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(g_Calls.load(), calls);  // no callback runs once destroy has returned
  sending = false;
  // Joined before ts and sending, which the thread uses by reference, go out of scope.
  sender.join();
  EXPECT_EQ(Status().u32VideoFrameCount, 0u);  // the handle is gone: nothing is read
  std::map<std::string, std::string> status = LibraryTest::Status();
  EXPECT_EQ(status["window." + std::to_string(window & 0x0FFFFFFF) + ".open"], "1");
  // The test did not detach the window, so destroying the player has to remove it from the
  // window's inputs.
  EXPECT_EQ(status["window." + std::to_string(window & 0x0FFFFFFF) + ".inputs"], "0");
}

}  // namespace
