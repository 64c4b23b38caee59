// The SRT output against srt-live-transmit on loopback, with the "haivision" plug-in as
// kestreld loads it: datagrams played into the copy receiver's port leave as SRT and arrive
// byte-identical from the first whole message, in caller, listener and rendezvous modes,
// AES-128 and AES-256; a receiver killed and started again is counted as a reconnection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../ReceiverFixture.h"
#include "../MemoryWindow.h"
#include "CSchedule.h"
#include "SrtTxInterface.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#include "vireo/Plugin.h"
#include "vireo/PluginFactory.h"

using Talon::COid;
using Talon::CParam;

namespace {

typedef std::vector<uint8_t> Bytes;

// Packet n: 0x47, PID 0x100, continuity n, then n as 32 bits and a fill.
void MakePacket(uint32_t n, uint8_t* p) {
  // The fill is the low byte of n and goes in first, since the header and number then overwrite
  // bytes 0 to 7. For n = 300 (0x12C) the fill is 0x2C, p[3] is 0x1C and p[4..7] are 00 00 01 2C.
  // Packets 256 apart share fill and continuity, so only the 32-bit number tells them apart.
  std::memset(p, static_cast<int>(n & 0xFF), 188);
  p[0] = 0x47;
  p[1] = 0x01;
  p[2] = 0x00;
  p[3] = static_cast<uint8_t>(0x10 | (n & 0xF));
  p[4] = static_cast<uint8_t>(n >> 24);
  p[5] = static_cast<uint8_t>(n >> 16);
  p[6] = static_cast<uint8_t>(n >> 8);
  p[7] = static_cast<uint8_t>(n);
}

// Reads back the big-endian number MakePacket stores in bytes 4 to 7. The casts come before the
// shifts so that a top byte of 0x80 or more is not shifted into the sign bit of an int.
uint32_t NumberOf(const uint8_t* p) {
  return static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 | p[7];
}

class SrtOutputLoopbackTest : public ReceiverFixture {
 protected:
  SrtOutputLoopbackTest() : ReceiverFixture(".0") {}
  void SetUp() override {
    // A skip returns from here at once but TearDown still runs, so TearDown has to cope with null
    // pointers and no peer.
    if (!SysEnv::Testing::HaveProgram("srt-live-transmit")) GTEST_SKIP() << "srt-live-transmit (srt-tools) is missing";
    ReceiverFixture::SetUp();
    SysEnv::SetSimulated(true);  // eth0 is loopback
    Vireo::Plugin::Instance().SetDirectory(VIREO_PLUGIN_BUILD_DIR);
    std::shared_ptr<Vireo::SrtModule> module(Vireo::PluginFactory<Vireo::SrtModule>::Instance().GetPlugin("haivision"));
    ASSERT_TRUE(module) << "no \"haivision\" plug-in in " << VIREO_PLUGIN_BUILD_DIR;
    m_Outputs[".1"] = nullptr;
    m_CopyPort = SysEnv::Testing::FreeUdpPort();
    m_Copy.reset(new TsPacketRxInterface(m_Mem, [](unsigned) {}));
    m_Copy->SetDestinationIp(XP::CIpAddress("127.0.0.1"));
    m_Copy->SetDestinationPort(m_CopyPort);
    // The output is built on *m_Copy, so the copy receiver has to exist first and be destroyed
    // last.
    m_Srt.reset(new SrtTxInterface(m_Engine, m_Schedule, m_Outputs, *m_Copy, module));
    m_Srt->Initialize();
    Set("networkadapterIpAddress", ".1", "127.0.0.1");  // eth0 on loopback, as the runs give it
    Write("srtoutputNic", ".1");
    Write("srtoutputTsPacketsMode", "2");
    // Seven packets make a 1316-byte message, the same size as the datagrams Play sends by
    // default; ExpectIdentical relies on this for its check on the first packet number.
    Write("srtoutputTsPackets", "7");
    Write("srtoutputLatency", "120");
    m_SrtPort = SysEnv::Testing::FreeUdpPort();
    m_Received = m_Root + "/received.ts";
  }
  void TearDown() override {
    // -1 means no peer is running. Tests that stop their peer themselves set it back to -1, or the
    // same pid would be stopped twice.
    if (m_Peer > 0) SysEnv::Testing::StopSpawned(m_Peer);
    m_Srt.reset();
    m_Copy.reset();
    SysEnv::SetSimulated(false);
  }
  void Write(const std::string& label, const std::string& value) { m_Srt->HandleVars(label, COid(0), CParam(value)); }
  void Peer(const std::string& url) {
    m_Peer = SysEnv::Testing::SpawnInRoot({SysEnv::Testing::ProgramPath("srt-live-transmit"), "-q", url, "file://con"},
                                          m_Root, m_Received);
    ASSERT_GT(m_Peer, 0);
  }
  // Plays packets from..to into the copy port, perDatagram per datagram, at about 10 Mbit/s.
  void Play(uint32_t from, uint32_t to, uint32_t perDatagram = 7) {
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(m_CopyPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Room for seven packets, so perDatagram must not exceed 7. The range should be a multiple of
    // perDatagram, as the last datagram is always filled and would run past "to".
    uint8_t datagram[7 * 188];
    for (uint32_t n = from; n < to; n += perDatagram) {
      for (uint32_t k = 0; k < perDatagram; ++k) MakePacket(n + k, datagram + k * 188);
      ::sendto(fd, datagram, perDatagram * 188, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
      // The pause scales with the datagram: 1000 us for 7 packets, 571 us for 4. Both give about
      // 10.5 Mbit/s at most, since a sleep may last longer than asked.
      std::this_thread::sleep_for(std::chrono::microseconds(perDatagram * 1000 / 7));
    }
    ::close(fd);
  }
  std::string State() {
    // Refreshes the published status first; Get alone would return the state as of the last
    // update.
    m_Srt->UpdateSrtOutputStatus();
    return Get("srtoutputConnectionState");
  }
  // Polls every 100 ms, so 20 seconds means 200 tries. A state that comes and goes between two
  // polls can be missed.
  bool WaitState(const std::string& state, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (State() == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The received file: whole packets, numbered on from the first, none missing or changed.
  void ExpectIdentical(size_t atLeast) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));  // the peer's latency
    std::ifstream in(m_Received, std::ios::binary);
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bytes.resize(bytes.size() - bytes.size() % 188);  // the peer may still be writing its last message
    // Also guards the read below: an empty file stops here, before NumberOf touches the data.
    ASSERT_GE(bytes.size(), atLeast * 188);
    // Packets played early may not arrive, so the count starts at whatever number came first. From
    // there a lost, repeated or altered packet fails the comparison at its index.
    const uint32_t first = NumberOf(bytes.data());
    EXPECT_EQ(first % 7, 0u) << "the first message is a whole one";
    uint8_t expected[188];
    for (size_t i = 0; i < bytes.size() / 188; ++i) {
      MakePacket(first + static_cast<uint32_t>(i), expected);
      ASSERT_EQ(std::memcmp(bytes.data() + i * 188, expected, 188), 0) << "packet " << i;
    }
  }

  // Members are destroyed in reverse order, so what m_Srt is constructed from outlives it even
  // without the resets in TearDown.
  MemoryWindow m_Mem;
  std::map<std::string, std::shared_ptr<NetworkAdapterOutput>> m_Outputs;
  std::unique_ptr<TsPacketRxInterface> m_Copy;
  std::unique_ptr<SrtTxInterface> m_Srt;
  unsigned short m_CopyPort = 0, m_SrtPort = 0;
  pid_t m_Peer = -1;
  std::string m_Received;
};

TEST_F(SrtOutputLoopbackTest, ACallerReachesTheListenerByteIdenticalAndCountsAReconnection) {
  const std::string phrase = "kestrel-out-0123456789";
  for (const char* mode : {"2", "3"}) {  // AES-128, AES-256
    SCOPED_TRACE(mode);
    // pbkeylen is in bytes: 16 for AES-128, 32 for AES-256, matching the encryption mode written
    // below.
    Peer("srt://:" + std::to_string(m_SrtPort) + "?mode=listener&passphrase=" + phrase +
         "&pbkeylen=" + (std::string(mode) == "2" ? "16" : "32"));
    Write("srtoutputCallMode", "1");
    Write("srtoutputRemoteIpAddress", "127.0.0.1");
    Write("srtoutputRemotePort", std::to_string(m_SrtPort));
    Write("srtoutputPassphrase", phrase);
    Write("srtoutputEncryptionMode", mode);
    m_Srt->UpdateSrtOutput();
    m_Srt->SetOutputState(ENABLE_ENABLED);
    ASSERT_TRUE(WaitState("3", 20));
    Play(0, 7000);
    ExpectIdentical(3000);
    // The reconnection is tried with AES-128 only; the last pass leaves its peer and output for
    // TearDown to stop.
    if (std::string(mode) == "3") break;
    // The receiver goes and comes back.
    SysEnv::Testing::StopSpawned(m_Peer);
    m_Peer = -1;
    // The loss has to be seen before the new peer starts, or the next wait for "3" could be met by
    // the old connection.
    EXPECT_TRUE(WaitState("2", 20));
    Peer("srt://:" + std::to_string(m_SrtPort) + "?mode=listener&passphrase=" + phrase + "&pbkeylen=16");
    EXPECT_TRUE(WaitState("3", 20));
    EXPECT_GE(std::stoul(Get("srtoutputReconnections")), 1ul);
    m_Srt->SetOutputState(ENABLE_DISABLED);
    SysEnv::Testing::StopSpawned(m_Peer);
    m_Peer = -1;
  }
}

TEST_F(SrtOutputLoopbackTest, ListenerAndRendezvousCarryTheStream) {
  // The rendezvous peer on 127.0.0.2, the same port as ours.
  struct Case {
    const char* mode;
    const char* remote;
    std::string peer;
  } cases[] = {
      {"2", "127.0.0.1", "srt://127.0.0.1:" + std::to_string(m_SrtPort) + "?mode=caller"},
      {"3", "127.0.0.2",
       "srt://127.0.0.1:" + std::to_string(m_SrtPort) + "?mode=rendezvous&adapter=127.0.0.2&port=" +
           std::to_string(m_SrtPort)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Write("srtoutputCallMode", c.mode);
    Write("srtoutputRemoteIpAddress", c.remote);
    Write("srtoutputRemotePort", std::to_string(m_SrtPort));
    Write("srtoutputLocalPortMode", "2");
    // The peers' URLs name this port, so the output has to be bound to it. In rendezvous both ends
    // use the same port number and only the differing loopback addresses keep them from colliding.
    Write("srtoutputLocalPort", std::to_string(m_SrtPort));
    m_Srt->UpdateSrtOutput();
    m_Srt->SetOutputState(ENABLE_ENABLED);
    // Here the output is enabled before the peer starts, so that a calling peer finds it
    // listening.
    Peer(c.peer);
    ASSERT_TRUE(WaitState("3", 20));
    Play(0, 7000);
    ExpectIdentical(3000);
    m_Srt->SetOutputState(ENABLE_DISABLED);
    SysEnv::Testing::StopSpawned(m_Peer);
    m_Peer = -1;
  }
}

TEST_F(SrtOutputLoopbackTest, TheAutomaticCountFollowsTheCopysDatagrams) {
  // The peer hands each SRT message on as one UDP datagram.
  const unsigned short udp = SysEnv::Testing::FreeUdpPort();
  int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(udp);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // Each receive gives up after 200 ms, so the 300 tries below end within about a minute even if
  // nothing arrives.
  timeval timeout{0, 200000};
  ::setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  m_Peer = SysEnv::Testing::SpawnInRoot({SysEnv::Testing::ProgramPath("srt-live-transmit"), "-q",
                                         "srt://:" + std::to_string(m_SrtPort) + "?mode=listener",
                                         "udp://127.0.0.1:" + std::to_string(udp)},
                                        m_Root);
  ASSERT_GT(m_Peer, 0);
  // Replaces the fixed count from SetUp; the message size should now follow the 4-packet datagrams
  // played below.
  Write("srtoutputTsPacketsMode", "1");
  Write("srtoutputCallMode", "1");
  Write("srtoutputRemoteIpAddress", "127.0.0.1");
  Write("srtoutputRemotePort", std::to_string(m_SrtPort));
  m_Srt->UpdateSrtOutput();
  m_Srt->SetOutputState(ENABLE_ENABLED);
  ASSERT_TRUE(WaitState("3", 20));
  // Plays on its own thread so that messages are read while they are being sent.
  std::thread player([this] { Play(0, 4000, 4); });
  std::map<ssize_t, int> sizes;
  uint8_t buffer[2048];
  for (int i = 0; i < 300; ++i) {
    const ssize_t n = ::recv(rx, buffer, sizeof buffer, 0);
    if (n > 0) ++sizes[n];
  }
  // Joined before the assertions, because a failed ASSERT returns from the test and destroying a
  // joinable thread ends the program.
  player.join();
  ::close(rx);
  ASSERT_FALSE(sizes.empty());
  // 752 is 4 * 188; messages still at the count of seven would be 1316 bytes.
  EXPECT_GT(sizes[752], 100) << "messages of 4 packets";
  EXPECT_LE(sizes.size(), 2u);  // at most the message cut when the count changed
}

}  // namespace
