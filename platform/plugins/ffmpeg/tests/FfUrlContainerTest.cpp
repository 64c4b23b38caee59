// The "ffmpeg" plug-in's URL container: the unit conversion on its own, and the container
// loaded by name through the media framework, playing from ffmpeg as a one-client RTMP
// server on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <algorithm>
#include <iterator>
#include <vector>

#include "FfUrlContainer.h"
#include "FfUrlContainerUnits.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LogCapture.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/RtmpServer.h"
#include "sysenv/testing/TempDir.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"
#include "vireo/UrlContainer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// --- units ---------------------------------------------------------------------------------

const Bytes kSps = {0x67, 0x64, 0x00, 0x1F, 0xAC};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};

// Builds an avcC record with one SPS and, if asked, one PPS. lengthByte carries the NAL length
// size minus one in its low two bits, so 0xFF means 4 bytes, 0xFD 2 and 0xFC 1, while 0xFE stands
// for the 3 that the cases expect to be refused.
Bytes AvcC(uint8_t lengthByte, bool withPps) {
  // Sized once: GCC 12's optimiser misjudges an insert at the end (-Warray-bounds).
  Bytes b(8 + kSps.size() + 1 + (withPps ? 2 + kPps.size() : 0));
  // Version, profile, compatibility, level, the length byte, then 0xE1 for one SPS and its 16-bit
  // size. With a PPS the record is 8 + 5 + 1 + 2 + 4 = 20 bytes, without it 14.
  const uint8_t head[] = {1, 0x64, 0x00, 0x1F, lengthByte, 0xE1, 0x00, static_cast<uint8_t>(kSps.size())};
  auto at = std::copy(std::begin(head), std::end(head), b.begin());
  at = std::copy(kSps.begin(), kSps.end(), at);
  *at++ = withPps ? 1 : 0;
  if (withPps) {
    *at++ = 0;
    *at++ = static_cast<uint8_t>(kPps.size());
    std::copy(kPps.begin(), kPps.end(), at);
  }
  return b;
}

TEST(FfUnitsTest, AvcCIsReadOnlyWithAGoodLengthSizeAndBothParameterSets) {
  struct Case_t {
    uint8_t lengthByte;
    bool pps;
    bool valid;
    unsigned int lengthSize;
  } cases[] = {{0xFF, true, true, 4}, {0xFD, true, true, 2}, {0xFC, true, true, 1},
               {0xFE, true, false, 0}, {0xFF, false, false, 0}};
  for (const Case_t& c : cases) {
    FfUnits::AvcConfig_t config;
    const Bytes avcc = AvcC(c.lengthByte, c.pps);
    EXPECT_EQ(FfUnits::ParseAvcC(avcc.data(), avcc.size(), config), c.valid) << int(c.lengthByte);
    // lengthSize stays 0 for a refused record, even in the last case, where the length byte is
    // good and the missing PPS is the reason.
    EXPECT_EQ(config.lengthSize, c.lengthSize);
  }
  // Truncated anywhere: refused, never read past the end.
  const Bytes avcc = AvcC(0xFF, true);
  for (size_t n = 0; n < avcc.size(); ++n) {
    FfUnits::AvcConfig_t config;
    EXPECT_FALSE(FfUnits::ParseAvcC(avcc.data(), n, config)) << n;
  }
}

TEST(FfUnitsTest, VideoBecomesAnnexBWithOneDelimiterAndParameterSetsBeforeKeyFrames) {
  FfUnits::AvcConfig_t config;
  const Bytes avcc = AvcC(0xFF, true);
  ASSERT_TRUE(FfUnits::ParseAvcC(avcc.data(), avcc.size(), config));
  // The encoder's own delimiter, then an IDR slice of 3 bytes.
  const Bytes packet = {0, 0, 0, 2, 0x09, 0x10, 0, 0, 0, 3, 0x65, 0x88, 0x84};
  FfUnits::UnitBuilder builder;
  // The NAL lengths become 4-byte start codes, the encoder's delimiter 09 10 gives way to 09 F0,
  // and SPS and PPS come between delimiter and slice: 6 + 9 + 8 + 7 = 30 bytes from a packet of
  // 13.
  XP::CSlice<unsigned char> key = builder.Video(config, packet.data(), packet.size(), true);
  Bytes want = {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1};
  want.insert(want.end(), kSps.begin(), kSps.end());
  want.insert(want.end(), {0, 0, 0, 1});
  want.insert(want.end(), kPps.begin(), kPps.end());
  want.insert(want.end(), {0, 0, 0, 1, 0x65, 0x88, 0x84});
  EXPECT_EQ(Bytes(key.GetBegin(), key.GetEnd()), want);
  // The last argument marks a key frame; without it the parameter sets stay out and the unit is 13
  // bytes.
  XP::CSlice<unsigned char> other = builder.Video(config, packet.data(), packet.size(), false);
  EXPECT_EQ(Bytes(other.GetBegin(), other.GetEnd()), Bytes({0, 0, 0, 1, 0x09, 0xF0, 0, 0, 0, 1, 0x65, 0x88, 0x84}));
  // A NAL length past the packet, a cut length field: dropped.
  const Bytes past = {0, 0, 0, 9, 0x65, 0x88};
  // This packet announces 9 bytes with 2 left. The next one has a complete NAL followed by half a
  // length field, and even so nothing of it is delivered.
  EXPECT_EQ(builder.Video(config, past.data(), past.size(), true).GetSize(), 0u);
  const Bytes cut = {0, 0, 0, 1, 0x65, 0, 0};
  EXPECT_EQ(builder.Video(config, cut.data(), cut.size(), false).GetSize(), 0u);
  // Warm, units come from the pool.
  EXPECT_EQ(builder.GetUnpooledCount(), 0u);
}

TEST(FfUnitsTest, AudioSpecificConfigGivesTheAdtsProfileOrIsLeftOut) {
  // The config opens with 5 bits of object type, 4 of sampling index and 4 of channels. 0x12 0x10
  // is 00010 0100 0010, that is type 2, index 4 and 2 channels; the ADTS profile is the type minus
  // one, hence 1. In the HE-AAC row the type 5 is followed by index 7, 2 channels, the extension's
  // index 4 and then the core's type 2.
  struct Case_t {
    Bytes asc;
    bool valid;
    unsigned int profile, index, channels;
  } cases[] = {
      {{0x12, 0x10}, true, 1, 4, 2},              // LC, 44.1 kHz, stereo
      {{0x11, 0x90}, true, 1, 3, 2},              // LC, 48 kHz, stereo
      {{0x0A, 0x08}, true, 0, 4, 1},              // Main, 44.1 kHz, mono
      {{0x2B, 0x92, 0x08, 0x00}, true, 1, 7, 2},  // explicit HE-AAC (5): its LC core at 22.05 kHz
      {{0x17, 0x80, 0x00, 0x00, 0x10}, false, 0, 0, 0},  // sampling index 15 (explicit rate)
      {{0x12, 0x00}, false, 0, 0, 0},             // channel configuration 0
      {{0x32, 0x10}, false, 0, 0, 0},             // object type 6
      {{0x12}, false, 0, 0, 0},                   // cut
  };
  for (const Case_t& c : cases) {
    FfUnits::AacConfig_t config;
    EXPECT_EQ(FfUnits::ParseAudioSpecificConfig(c.asc.data(), c.asc.size(), config), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(config.profile, c.profile);
    EXPECT_EQ(config.samplingIndex, c.index);
    EXPECT_EQ(config.channels, c.channels);
  }
  FfUnits::AacConfig_t config;
  const Bytes lc = {0x12, 0x10};
  ASSERT_TRUE(FfUnits::ParseAudioSpecificConfig(lc.data(), lc.size(), config));
  uint8_t header[7];
  // An ADTS frame length has 13 bits and counts the 7 header bytes, so 8184 bytes of payload give
  // the largest value, 8191, and one more byte is refused.
  ASSERT_TRUE(FfUnits::WriteAdtsHeader(config, 8191 - 7, header));
  EXPECT_EQ(((header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5), 8191);
  EXPECT_FALSE(FfUnits::WriteAdtsHeader(config, 8191 - 6, header));
}

TEST(FfUnitsTest, FlvMillisecondsAre27000TicksAndWrapIntoThePcrRange) {
  // The value times 1/1000 s on a 27 MHz clock: 1000 gives 27,000,000. A negative time wraps to
  // the end of the range, -1 ms to RANGE - 27000, and a false last argument gives a result that is
  // not valid.
  EXPECT_EQ(FfUnits::TicksOf(1000, 1, 1000, true).GetValue(), 27000000u);
  EXPECT_EQ(FfUnits::TicksOf(33, 1, 1000, true).GetValue(), 33u * 27000u);
  EXPECT_FALSE(FfUnits::TicksOf(33, 1, 1000, false).IsValid());
  EXPECT_EQ(FfUnits::TicksOf(-1, 1, 1000, true).GetValue(), Vireo::Pcr::RANGE - 27000);
}

// --- the container -------------------------------------------------------------------------

Vireo::UrlContainer* NewContainer() {
  Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
  return Vireo::PluginFactory<Vireo::UrlContainer>::Instance().GetPlugin("ffmpeg");
}

// Polls every 20 ms and returns true as soon as ready does. The condition is tried before the
// clock, so it is evaluated at least once, and the wait can overrun ms by about one sleep.
bool WaitUntil(const std::function<bool()>& ready, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

// A TCP socket listening on 127.0.0.1 (flags: more socket type flags) that never accepts by
// itself; -1 on failure.
int ListenOnLoopback(int flags, unsigned short& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // sin_port is 0, so bind lets the kernel pick a free port and getsockname then reads it back
  // into a. After listen the kernel completes connections without an accept, which the tests here
  // rely on.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(fd, 4) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// What the container delivered, under a lock.
struct Recorder {
  std::mutex lock;
  std::vector<std::map<uint32_t, Vireo::Program>> maps;
  std::vector<std::pair<uint32_t, Vireo::AccessUnit>> units;
  std::vector<uint32_t> states;
  Vireo::UrlContainer* container = nullptr;

  void Map(const std::map<uint32_t, Vireo::Program>& map) {
    std::lock_guard<std::mutex> l(lock);
    maps.push_back(map);
  }
  void Unit(uint32_t, uint32_t pid, const Vireo::AccessUnit& unit) {
    std::lock_guard<std::mutex> l(lock);
    units.push_back({pid, unit});
    // The state is sampled during delivery and kept when it differs from the last one, so the list
    // holds the changes and not one entry per unit. container must be set by then, as Attach does
    // before it subscribes.
    const uint32_t state = container->GetState();
    if (states.empty() || states.back() != state) states.push_back(state);
  }
  size_t Units() {
    std::lock_guard<std::mutex> l(lock);
    return units.size();
  }
  size_t Maps() {
    std::lock_guard<std::mutex> l(lock);
    return maps.size();
  }
  // The stream types of the last map, in PID order ("12,3"), "" before any.
  std::string LastTypes() {
    std::lock_guard<std::mutex> l(lock);
    std::string types;
    if (maps.empty() || maps.back().empty()) return types;
    // Takes the first program of the map alone. PID 0 of type 12 and PID 1 of type 3 give
    // "0:12,1:3".
    for (const Vireo::Program::Stream_t& s : maps.back().begin()->second.streams)
      types += (types.empty() ? "" : ",") + std::to_string(s.pid) + ":" + std::to_string(s.type);
    return types;
  }
  void Attach(Vireo::UrlContainer& c) {
    container = &c;
    c.SubscribeProgramMap(XP::INTERNAL::GetFunctorFactory(&Recorder::Map).Bind<&Recorder::Map>(this));
    c.SubscribeAccessUnit(XP::INTERNAL::GetFunctorFactory(&Recorder::Unit).Bind<&Recorder::Unit>(this));
  }
};

// Runs the container as made by the plug-in factory, against a server process or a bare listener
// that the test starts itself. SetUp sets its interface to lo, and TearDown stops the container
// before it ends the server.
class FfUrlContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SysEnv::Testing::HaveProgram("ffmpeg") || !SysEnv::Testing::HaveProgram("ffprobe"))
      GTEST_SKIP() << "needs ffmpeg and ffprobe";
    ASSERT_TRUE(m_Dir.Ok());
    m_Container.reset(NewContainer());
    ASSERT_TRUE(m_Container) << "ffmpegplug.so not loaded";
    m_Container->SetInterface("lo");
  }
  void TearDown() override {
    if (m_Container) m_Container->Stop();
    SysEnv::Testing::RtmpServer::End(m_Server);
  }
  // A 3 s H.264/AAC clip, 25 pictures a second with B-frames, AAC at 44.1 kHz stereo.
  std::string MakeClip() {
    const std::string clip = m_Dir.Path() + "/clip.ts";
    // 3 s at 25 pictures a second are 75 pictures, and a key frame at every 25th gives 3; the
    // counts at the end of the playing test follow from these options.
    const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y -f lavfi -i testsrc=size=160x90:rate=25 "
                            "-f lavfi -i sine=frequency=440:sample_rate=44100 -ac 2 -t 3 -c:v libx264 -bf 2 -g 25 "
                            "-pix_fmt yuv420p -c:a aac -b:a 96k -f mpegts " + clip;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return clip;
  }
  std::string Serve(const std::string& clip, unsigned short port) {
    const std::string url = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/s";
    // ffmpeg listens as the server for one client, sends the clip in real time because of -re and
    // exits when it is done. Serve does not wait for the port to open, so the container may have
    // to retry.
    m_Server = SysEnv::Testing::RtmpServer::Spawn({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "quiet", "-re",
                                                   "-i", clip, "-c", "copy", "-f", "flv", "-listen", "1", url});
    return url;
  }

  SysEnv::Testing::TempDir m_Dir{"ffu"};
  std::unique_ptr<Vireo::UrlContainer> m_Container;
  pid_t m_Server = -1;
};

TEST_F(FfUrlContainerTest, PlaysAnRtmpStreamAsAProgramMapAndAnnexBAndAdtsUnits) {
  const std::string clip = MakeClip();
  const unsigned short port = SysEnv::Testing::FreeLoopbackPort();
  const std::string url = Serve(clip, port);
  Recorder rec;
  rec.Attach(*m_Container);
  const uint64_t before = m_Container->GetTotalBytes();
  m_Container->SetUrl(url);
  m_Container->Start();
  // The server is up within moments; until then the container retries every second.
  ASSERT_TRUE(WaitUntil([&] { return rec.Units() > 0; }, 20000)) << "state " << m_Container->GetState();
  EXPECT_EQ(m_Container->GetState(), Vireo::UrlContainer::StateReceiving);
  int status = 0;
  ASSERT_TRUE(WaitUntil([&] { return waitpid(m_Server, &status, WNOHANG) == m_Server; }, 30000));
  // waitpid has reaped the process, so its number may be given out again; -1 marks that there is
  // no server left for TearDown to end.
  m_Server = -1;
  // The publisher is gone: the container fails and retries.
  EXPECT_TRUE(WaitUntil([&] { return m_Container->GetState() == Vireo::UrlContainer::StateError; }, 15000));
  m_Container->Stop();
  EXPECT_EQ(m_Container->GetState(), Vireo::UrlContainer::StateIdle);
  EXPECT_GT(m_Container->GetTotalBytes(), before + 10000);

  std::lock_guard<std::mutex> l(rec.lock);
  ASSERT_FALSE(rec.maps.empty());
  const Vireo::Program& program = rec.maps.front().begin()->second;
  EXPECT_EQ(program.programNumber, 1u);
  ASSERT_EQ(program.streams.size(), 2u);
  EXPECT_EQ(program.streams[0].pid, 0u);
  EXPECT_EQ(program.streams[0].type, Vireo::Program::STREAM_TYPE_H264);
  EXPECT_EQ(program.streams[1].pid, 1u);
  EXPECT_EQ(program.streams[1].type, Vireo::Program::STREAM_TYPE_AAC);
  // The first state sampled inside a unit callback: the container must already be receiving when
  // it hands over its first unit.
  EXPECT_EQ(rec.states.front(), Vireo::UrlContainer::StateReceiving);

  size_t video = 0, keys = 0, withOffset = 0;
  std::ofstream adts(m_Dir.Path() + "/audio.aac", std::ios::binary);
  for (const auto& u : rec.units) {
    const Vireo::AccessUnit& unit = u.second;
    ASSERT_TRUE(unit.GetDts().IsValid());
    // FLV times are whole milliseconds, so in 27 MHz ticks both stamps are multiples of 27000.
    EXPECT_EQ(unit.GetDts().GetValue() % 27000, 0u);
    EXPECT_EQ(unit.GetPts().GetValue() % 27000, 0u);
    const Bytes data(unit.GetData(), unit.GetData() + unit.GetSize());
    if (u.first == 0) {
      ++video;
      ASSERT_GE(data.size(), 6u);
      EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), Bytes({0, 0, 0, 1, 0x09, 0xF0}));
      // One delimiter only; an SPS right after it marks a key frame.
      size_t delimiters = 0;
      // Searches for 00 00 01, which also matches the end of a 4-byte start code; the low 5 bits
      // of the next byte are the NAL type, 9 for a delimiter.
      for (size_t i = 0; i + 4 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && (data[i + 3] & 0x1F) == 9) ++delimiters;
      EXPECT_EQ(delimiters, 1u);
      // Bytes 0 to 5 are the delimiter and 6 to 9 the next start code, so byte 10 is the second
      // NAL's header; type 7 is an SPS.
      if ((data[10] & 0x1F) == 7) ++keys;
      if (unit.GetPts() != unit.GetDts()) ++withOffset;
    } else {
      EXPECT_EQ(data[0], 0xFF);
      // The units bring their own ADTS headers, so written one after another they form a file that
      // ffprobe can read. It has to be closed before the probe, or buffered bytes would be
      // missing.
      adts.write(reinterpret_cast<const char*>(data.data()), data.size());
    }
  }
  adts.close();
  EXPECT_EQ(video, 75u);
  EXPECT_EQ(keys, 3u);
  EXPECT_GT(withOffset, 0u) << "B-frames carry their composition offset";
  const std::string probe = Output("ffprobe -v error -show_entries stream=sample_rate,channels -count_frames "
                                "-show_entries stream=nb_read_frames -of csv=p=0 " + m_Dir.Path() + "/audio.aac");
  const std::string source = Output("ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels "
                                 "-count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + clip);
  // (The transport stream lists its stream once per program as well.)
  EXPECT_EQ(probe.substr(0, probe.find('\n')), source.substr(0, source.find('\n')));
}

TEST_F(FfUrlContainerTest, RefusedUrlsOpenNothing) {
  unsigned short port = 0;
  const int listener = ListenOnLoopback(SOCK_NONBLOCK, port);
  ASSERT_GE(listener, 0);
  const std::string at = "127.0.0.1:" + std::to_string(port);
  // Other schemes, a missing host, a path of 2048 characters and an address outside the loopback
  // interface. Four of them name the test's own port, so that an attempt to connect would leave a
  // trace there.
  const std::string refused[] = {"file:///etc/passwd", "http://" + at + "/x", "rtmpt://" + at + "/live/s",
                                 "rtmps://" + at + "/live/s", "rtmp:///live/s", "rtmp://" + at + "/" +
                                 std::string(2048, 'a'), "rtmp://10.1.2.3/live/s" /* not loopback on lo */};
  m_Container->Start();
  for (const std::string& url : refused) {
    m_Container->SetUrl(url);
    EXPECT_TRUE(WaitUntil([&] { return m_Container->GetState() == Vireo::UrlContainer::StateError; }, 2000)) << url;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The listener does not block, so accept fails at once when its queue is empty. A connection
  // made earlier would still be waiting there, as the kernel completes it without accept.
  EXPECT_LT(accept(listener, nullptr, nullptr), 0) << "a refused URL was opened";
  close(listener);
}

TEST_F(FfUrlContainerTest, StopEndsAConnectionToAListenerThatNeverAnswers) {
  // The kernel completes the TCP connection; nobody ever answers the RTMP handshake.
  unsigned short port = 0;
  const int listener = ListenOnLoopback(0, port);
  ASSERT_GE(listener, 0);
  m_Container->SetUrl("rtmp://127.0.0.1:" + std::to_string(port) + "/live/s");
  m_Container->Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Connected at TCP level but still without a handshake reply, the container counts as
  // connecting; Stop has to break that wait and not sit out a network time-out.
  EXPECT_EQ(m_Container->GetState(), Vireo::UrlContainer::StateConnecting);
  const auto start = std::chrono::steady_clock::now();
  m_Container->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  const bool tight = std::getenv("KESTREL_TIMING_TESTS") != nullptr;
  EXPECT_LT(took, std::chrono::milliseconds(tight ? 200 : 2000));
  close(listener);
}


// --- against nginx's RTMP module -----------------------------------------------------------

using SysEnv::Testing::RtmpServer;

// nginx relaying FLV files that ffmpeg publishes; each test has its own streams.
class FfRtmpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RtmpServer::Available() || !SysEnv::Testing::HaveProgram("ffprobe"))
      GTEST_SKIP() << "needs nginx, libnginx-mod-rtmp, ffmpeg and ffprobe";
    ASSERT_TRUE(m_Dir.Ok());
    std::string error;
    ASSERT_TRUE(m_Server.Start(m_Dir.Path() + "/nginx", error)) << error;
  }
  void TearDown() override {
    for (pid_t& p : m_Publishers) RtmpServer::End(p);
  }
  // A 4 s FLV clip made straight by the encoder (its stream headers first): 25 pictures a
  // second of H.264 unless video is false, audio as the ffmpeg options given ("" none).
  std::string Clip(const std::string& name, const std::string& audio, bool video = true) {
    const std::string path = m_Dir.Path() + "/" + name + ".flv";
    std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -y";
    if (video) cmd += " -f lavfi -i testsrc=size=160x90:rate=25";
    if (!audio.empty()) cmd += " -f lavfi -i sine=frequency=440:sample_rate=44100";
    // Placed after the inputs, -t limits the output; the generated sources would otherwise never
    // end.
    cmd += " -t 4";
    if (video) cmd += " -c:v libx264 -g 25 -pix_fmt yuv420p";
    cmd += audio.empty() ? " -an" : " " + audio;
    EXPECT_EQ(std::system((cmd + " -f flv " + path).c_str()), 0) << cmd;
    return path;
  }
  std::string Publish(const std::string& clip, const std::string& stream) {
    const std::string url = m_Server.Url(stream);
    m_Publishers.push_back(RtmpServer::Publish(clip, url));
    return url;
  }
  // The recorder is attached and the URL set before Start, so the first map is not missed. rec
  // must outlive the container, which is why the tests declare it first.
  std::unique_ptr<FfUrlContainer> Container(Recorder& rec, const std::string& url) {
    std::unique_ptr<FfUrlContainer> c(new FfUrlContainer);
    rec.Attach(*c);
    c->SetInterface("lo");
    c->SetUrl(url);
    c->Start();
    return c;
  }

  SysEnv::Testing::TempDir m_Dir{"ffrtmp"};
  RtmpServer m_Server;
  std::vector<pid_t> m_Publishers;
};

TEST_F(FfRtmpServerTest, APublisherGoneIsRetriedAndItsReturnBringsANewMapAndUnits) {
  const std::string clip = Clip("av", "-c:a aac -ac 2");
  const std::string url = Publish(clip, "s");
  Recorder rec;
  std::unique_ptr<FfUrlContainer> c = Container(rec, url);
  // 25 pictures and about 43 AAC frames a second (44100 / 1024) make 50 units less than a second
  // of media.
  ASSERT_TRUE(WaitUntil([&] { return rec.Units() > 50; }, 20000)) << "state " << c->GetState();
  EXPECT_EQ(c->GetState(), Vireo::UrlContainer::StateReceiving);

  RtmpServer::End(m_Publishers.back());
  // No data for 5 s: failed, and a second later connecting again (nginx holds the new
  // connection until the stream is back).
  ASSERT_TRUE(WaitUntil([&] { return c->GetState() == Vireo::UrlContainer::StateError; }, 15000));
  // The failure may be seen some 20 ms late because of the polling, so the measured pause can come
  // out shorter than the real one; the bound of 900 ms leaves room for that.
  const auto failed = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitUntil([&] { return c->GetState() == Vireo::UrlContainer::StateConnecting; }, 5000)) << "no retry";
  if (std::getenv("KESTREL_TIMING_TESTS")) {
    EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::milliseconds(900)) << "retried without a pause";
  }
  const size_t maps = rec.Maps(), units = rec.Units();

  Publish(clip, "s");
  ASSERT_TRUE(WaitUntil([&] { return rec.Maps() > maps && rec.Units() > units + 50; }, 30000))
      << "state " << c->GetState();
  EXPECT_EQ(rec.LastTypes(), "0:12,1:3");
  EXPECT_EQ(c->GetState(), Vireo::UrlContainer::StateReceiving);

  // Stop while media flows.
  const auto start = std::chrono::steady_clock::now();
  c->Stop();
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(std::getenv("KESTREL_TIMING_TESTS") ? 200 : 2000));
  EXPECT_EQ(c->GetState(), Vireo::UrlContainer::StateIdle);
}

TEST_F(FfRtmpServerTest, AnotherUrlReconnectsOnceAndTheSameUrlNotAtAll) {
  const std::string clip = Clip("av", "-c:a aac -ac 2");
  const std::string a = Publish(clip, "a");
  // Stream b has video alone, so its map reads "0:12" and can be told from a's "0:12,1:3".
  const std::string b = Publish(Clip("v", ""), "b");
  Recorder rec;
  std::unique_ptr<FfUrlContainer> c = Container(rec, a);
  ASSERT_TRUE(WaitUntil([&] { return rec.Units() > 20; }, 20000)) << "state " << c->GetState();
  const uint64_t before = c->GetCounters().connections;
  const size_t maps = rec.Maps();

  c->SetUrl(b);
  ASSERT_TRUE(WaitUntil([&] { return rec.LastTypes() == "0:12"; }, 20000)) << rec.LastTypes();
  const size_t units = rec.Units();
  ASSERT_TRUE(WaitUntil([&] { return rec.Units() > units + 20; }, 20000));
  EXPECT_EQ(c->GetCounters().connections, before + 1);
  EXPECT_EQ(rec.Maps(), maps + 1);

  c->SetUrl(b);
  c->SetInterface("lo");
  // Longer than the one-second pause before a retry, so a needless reconnection would show in the
  // counters.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(c->GetCounters().connections, before + 1);
  EXPECT_EQ(rec.Maps(), maps + 1);
  EXPECT_EQ(c->GetState(), Vireo::UrlContainer::StateReceiving);
}

TEST_F(FfRtmpServerTest, Mp3AndAudioOnlyAreCarriedAndPcmIsLeftOutWithOneLine) {
  struct Case_t {
    const char* name;
    const char* audio;
    bool video;
    const char* types;  // PID:type of the last map
  } cases[] = {
      {"mp3", "-c:a libmp3lame -ar 44100 -ac 2", true, "0:12,1:1"},   // MPEG-1 layer III
      {"mp3lsf", "-c:a libmp3lame -ar 22050 -ac 1", true, "0:12,1:2"}, // MPEG-2 (half rates)
      {"aac", "-c:a aac -ac 2", false, "0:3"},
      {"pcm", "-c:a pcm_s16le -ar 44100 -ac 2", true, "0:12"},
  };
  LogCapture log("vireo.ffmpeg");
  // One recorder per container, declared before them so that the recorders outlive the containers.
  // The four streams run side by side.
  Recorder recs[4];
  std::vector<std::unique_ptr<FfUrlContainer>> containers;
  for (size_t i = 0; i < 4; ++i) {
    const std::string clip = Clip(cases[i].name, cases[i].audio, cases[i].video);
    containers.push_back(Container(recs[i], Publish(clip, cases[i].name)));
  }
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(WaitUntil([&] { return recs[i].Units() > 20 && recs[i].LastTypes() == cases[i].types; }, 20000))
        << cases[i].name << ": " << recs[i].LastTypes();
  }
  for (auto& c : containers) c->Stop();
  // One line in all from the PCM stream, although its audio packets keep coming; a line per packet
  // would make the count fail.
  EXPECT_EQ(log.Count("left out"), 1u);
  EXPECT_TRUE(log.Has("pcm_s16le"));
  // MP3 frames pass as they are: each unit opens with a frame sync.
  std::lock_guard<std::mutex> l(recs[0].lock);
  size_t mp3 = 0;
  for (const auto& u : recs[0].units) {
    if (u.first != 1) continue;
    ++mp3;
    EXPECT_EQ(u.second.GetData()[0], 0xFF);
    // An MPEG audio sync word is 11 set bits: 0xFF and the top three of the next byte.
    EXPECT_EQ(u.second.GetData()[1] & 0xE0, 0xE0);
  }
  // Makes sure the loop above had audio units to look at.
  EXPECT_GT(mp3, 10u);
}

}  // namespace
