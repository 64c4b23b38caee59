// Peers that send no transport stream, send nothing, or present a wrong stream id, against
// the receiver as listener: nothing reaches the console (neither the plug-in's messages nor
// libsrt's own lines), and the plug-in's log holds a bounded number of lines however many
// messages the peers sent.
#include <gtest/gtest.h>

#include <srt/srt.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HaivisionSrtLog.h"
#include "HaivisionSrtModule.h"
#include "SrtTestSupport.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/LogCapture.h"

using namespace std::chrono_literals;

namespace {

// An SRT caller inside the test process: connects to the port, sends count messages of
// 1316 bytes of filler (no sync byte) a millisecond apart, waits for the receiver's latency
// and closes. Answers whether it was admitted.
bool HostileCaller(uint16_t port, unsigned int count, const char* streamId) {
  const SRTSOCKET s = srt_create_socket();
  const int timeout = 3000;
  srt_setsockflag(s, SRTO_CONNTIMEO, &timeout, sizeof timeout);
  if (streamId) srt_setsockflag(s, SRTO_STREAMID, streamId, static_cast<int>(std::strlen(streamId)));
  sockaddr_in sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool admitted = srt_connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != SRT_ERROR;
  if (admitted) {
    const std::vector<char> filler(1316, 0x5A);
    for (unsigned int i = 0; i < count; ++i) {
      srt_sendmsg2(s, filler.data(), static_cast<int>(filler.size()), nullptr);
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(300ms);
  }
  srt_close(s);
  return admitted;
}

TEST(SrtHostilePeerTest, NothingOnTheConsoleAndABoundedLog) {
  HaivisionSrtModule module;
  std::unique_ptr<Vireo::SrtTsInput> input(module.CreateSrtTsInput());
  struct PacketCounter {
    std::atomic<unsigned int> packets{0};
    void Packet(const Vireo::TsPacket&) { ++packets; }
  } counter;
  input->Subscribe(XP::INTERNAL::GetFunctorFactory(&PacketCounter::Packet).Bind<&PacketCounter::Packet>(&counter));
  const uint16_t port = SysEnv::Testing::FreeUdpPort();
  Vireo::SrtInputConfig_t config;
  config.callMode = Vireo::SrtCallModeListener;
  config.localPort = port;
  input->Configure(config);
  input->Start();

  LogCapture log("vireo.haivision");
  SrtTest::ConsoleCapture console;
  const auto start = std::chrono::steady_clock::now();
  const unsigned int rounds = 3, messages = 300;
  unsigned int admitted = 0;
  for (unsigned int round = 0; round < rounds; ++round) {
    admitted += HostileCaller(port, messages, nullptr);  // filler only
    admitted += HostileCaller(port, 0, nullptr);         // connects, says nothing, goes
    EXPECT_FALSE(HostileCaller(port, 0, "not-ours"));    // rejected by the stream id
    ASSERT_TRUE(SrtTest::WaitFor(
        [&] { return input->GetStatus(false).connectionState == Vireo::SrtConnectionConnecting; }, 10s));
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  input->Stop();
  input.reset();
  const std::string printed = console.Take();

  EXPECT_EQ(admitted, 2 * rounds);
  EXPECT_EQ(counter.packets.load(), 0u);
  EXPECT_EQ(printed, "");
  // Each repeated message at most once per period (and libsrt's lines within their budget),
  // against the rounds × messages a line each would have made.
  const size_t periods = 1 + static_cast<size_t>(seconds * 1000 / HaivisionSrtLog::PERIOD_MS);
  const size_t purged = log.Count("CheckPacketState(): Purge srt packet");
  EXPECT_GE(purged, 1u);
  EXPECT_LE(purged, periods);
  EXPECT_LE(log.Count("Read SRT_ERROR"), periods);
  std::string lines;
  for (const std::string& line : log.Lines()) lines += line + "\n";
  EXPECT_LE(log.Lines().size(), 30 * periods) << lines;
}

}  // namespace
