// The "verrin-in" receiver against zltp-peer on loopback: authorization and encryption as a
// table, a stream arriving byte-identical (also through a lossy relay, its losses counted),
// the peer leaving and coming back, an unset remote, and the counters past 32 bits and across
// resets.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VerrinZltpTsInput.h"
#include "sysenv/SysPath.h"
#ifdef VERRIN_WITH_RELAY
#include "NetRelay.h"
#endif
#include "sysenv/testing/SpawnInRoot.h"
#include "sysenv/testing/TempDir.h"

using SysEnv::Testing::WaitUntil;

namespace {

// Runs the receiver against a spawned peer process and checks what a caller can see: status,
// delivered bytes and counters. Peer starts the sender and reads its port from its output, while
// Collector and CountSink gather what the worker thread delivers. Connecting and delivery happen
// on that thread, so the tests poll with a time limit after Configure. A Collector unsubscribes in
// its destructor and must be declared after its input. The counter tables call the static
// arithmetic directly and need no session.
const char kKey[] = "K3y-of-test1";

// A TS file of n packets with numbered payloads.
std::string WriteStream(const std::string& path, int n) {
  std::string bytes;
  for (int i = 0; i < n; ++i) {
    // The low byte of the index fills the payload and its low 13 bits form the PID. Packet 300
    // (0x12C) gets header bytes 0x01 and 0x2C and a payload of 0x2C, so a lost or swapped packet
    // shows up in a byte comparison.
    std::string packet(188, static_cast<char>(i & 0xFF));
    packet[0] = 0x47;
    packet[1] = static_cast<char>((i >> 8) & 0x1F);
    packet[2] = static_cast<char>(i & 0xFF);
    // Payload only, with the continuity counter left at 0 in every packet.
    packet[3] = 0x10;
    bytes += packet;
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // peer opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes;
}

class Peer {
 public:
  // args after "server --bind 127.0.0.1"; the peer's first line gives its UDP port.
  Peer(const SysEnv::Testing::TempDir& dir, const std::vector<std::string>& args) : m_Out(dir.Path() + "/peer.out") {
    std::vector<std::string> argv = {ZLTP_PEER, "server", "--bind", "127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    m_Pid = SysEnv::Testing::SpawnInRoot(argv, dir.Path(), m_Out, dir.Path() + "/peer.err");
    // A time-out is not reported here; Port() then still gives 0, which a test can assert on.
    WaitUntil([this] { return Port() != 0; }, 10000);
  }
  ~Peer() { Kill(); }
  uint16_t Port() const {
    // The output file is read again on each call, and 0 means the port line has not appeared yet.
    const std::string text = SysEnv::Testing::Slurp(m_Out);
    unsigned port = 0;
    return std::sscanf(text.c_str(), "ports %u", &port) == 1 ? static_cast<uint16_t>(port) : 0;
  }
  void Kill() {
    if (m_Pid > 0) SysEnv::Testing::StopSpawned(m_Pid);
    // Clearing the pid lets a test kill the peer early without the destructor stopping it a second
    // time.
    m_Pid = -1;
  }

 private:
  std::string m_Out;
  pid_t m_Pid = -1;
};

class Collector {
 public:
  // Subscribing in the body means the lock and the byte string already exist when the first packet
  // arrives.
  explicit Collector(Vireo::ZltpTsInput& input) : m_Input(input) { m_Input.Subscribe(Functor()); }
  ~Collector() { m_Input.Unsubscribe(Functor()); }
  void Put(const Vireo::TsPacket& packet) {
    // Put runs on the receiver's worker while the test thread reads, hence the lock here and in
    // Bytes.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Bytes.append(reinterpret_cast<const char*>(packet.GetBytes()), Vireo::TsPacket::SIZE);
  }
  std::string Bytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Bytes;
  }
  // Takes a copy of everything collected, under the lock, just to measure it.
  size_t Size() { return Bytes().size(); }

 private:
  Vireo::TsInput::PacketFunctor_t Functor() {
    return XP::INTERNAL::GetFunctorFactory(&Collector::Put).Bind<&Collector::Put>(this);
  }
  Vireo::ZltpTsInput& m_Input;
  std::mutex m_Lock;
  std::string m_Bytes;
};

// The packets-per-piece counts heard.
struct CountSink {
  std::mutex lock;
  std::vector<unsigned> counts;
  void Put(unsigned int n) {
    std::lock_guard<std::mutex> g(lock);
    counts.push_back(n);
  }
  XP::CFunctor<void(unsigned int)> Functor() {
    return XP::INTERNAL::GetFunctorFactory(&CountSink::Put).Bind<&CountSink::Put>(this);
  }
};

class VerrinZltpTsInputTest : public ::testing::Test {
 protected:
  // The switch is global to the process, so TearDown puts it back for the tests that follow.
  void SetUp() override { SysEnv::SetSimulated(true); }  // eth0 is loopback
  void TearDown() override { SysEnv::SetSimulated(false); }

  static Vireo::ZltpInputConfig_t Config(uint16_t port) {
    Vireo::ZltpInputConfig_t c;
    c.remoteIp = XP::CIpAddress("127.0.0.1");
    c.remotePort = port;
    c.localIp = XP::CIpAddress("127.0.0.1");
    c.interfaceName = "eth0";
    c.serialNumber = "SN0001";
    // Short, so that failing cases end quickly; the timing limit of the destruction test is built
    // on this value.
    c.connectionTimeout = 1500;
    c.bufferTime = 200;
    return c;
  }
  SysEnv::Testing::TempDir m_Dir{"verrin"};
};

// Returns the last status read even when the time ran out, so the caller has to check the state
// itself.
Vireo::ZltpInputStatus_t WaitState(VerrinZltpTsInput& input, Vireo::ZltpConnectionState_e state, int ms) {
  Vireo::ZltpInputStatus_t s;
  WaitUntil(
      [&] {
        s = input.GetStatus(false);
        return s.connectionState == state;
      },
      ms);
  return s;
}

}  // namespace

TEST_F(VerrinZltpTsInputTest, AuthorizationAndEncryptionDecideTheConnection) {
  const std::string file = m_Dir.Path() + "/s.ts";
  WriteStream(file, 20000);
  struct Case {
    const char* name;
    std::vector<std::string> peer;
    uint32_t authorization, encryption;
    const char* key;
    const char* serial;
    bool pull;
    Vireo::ZltpConnectionState_e state;
    Vireo::ZltpConnectionError_e error;
  };
  // The same wrong identifier gives two errors: a direct connect runs into the time-out, while a
  // pull request is closed by the peer and reported as rejected. A wrong key on a direct connect
  // also looks like a time-out.
  const std::vector<Case> cases = {
      {"plain", {"--id", "SN0001"}, 0, 0, "", "SN0001", false, Vireo::ZltpConnectionConnected, Vireo::ZltpErrorNone},
      {"aes128 right key", {"--id", "SN0001", "--encryption", "1", "--passphrase", kKey}, 1, 1, kKey, "SN0001", false,
       Vireo::ZltpConnectionConnected, Vireo::ZltpErrorNone},
      {"aes256 wrong key", {"--id", "SN0001", "--encryption", "2", "--passphrase", kKey}, 1, 2, "other-key-12", "SN0001",
       false, Vireo::ZltpConnectionInvalid, Vireo::ZltpErrorDiscoveryTimeout},
      {"identifier not the serial", {"--id", "SN9999"}, 0, 0, "", "SN0001", false, Vireo::ZltpConnectionInvalid,
       Vireo::ZltpErrorDiscoveryTimeout},
      {"pull plain", {"--id", "SN0001"}, 0, 0, "", "SN0001", true, Vireo::ZltpConnectionConnected,
       Vireo::ZltpErrorNone},
      {"pull refused", {"--id", "SN9999"}, 0, 0, "", "SN0001", true, Vireo::ZltpConnectionInvalid,
       Vireo::ZltpErrorRejected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.peer;
    // Derived from the process id, between 20000 and 39999, so test processes running side by side
    // are unlikely to pick the same port.
    const uint16_t pullPort = c.pull ? static_cast<uint16_t>(20000 + (::getpid() % 20000)) : 0;
    if (c.pull) args.insert(args.end(), {"--pull-port", std::to_string(pullPort)});
    args.insert(args.end(), {"--from-file", file, "--rate", "200000"});
    // Each case has its own peer and receiver. The receiver is declared later and so goes first,
    // while its peer is still there.
    Peer peer(m_Dir, args);
    ASSERT_NE(peer.Port(), 0);
    VerrinZltpTsInput input;
    Vireo::ZltpInputConfig_t config = Config(c.pull ? pullPort : peer.Port());
    config.authorization = static_cast<Vireo::ZltpAuthorization_e>(c.authorization);
    config.encryptionMode = static_cast<Vireo::ZltpEncryptionMode_e>(c.encryption);
    config.connectMode = c.pull ? Vireo::ZltpConnectListen : Vireo::ZltpConnectCall;
    config.key = c.key;
    config.serialNumber = c.serial;
    // Returns once the worker has taken up the configuration, not once it is connected, so both
    // branches below have to wait.
    input.Configure(config);
    if (c.state == Vireo::ZltpConnectionConnected) {
      const Vireo::ZltpInputStatus_t s = WaitState(input, c.state, 10000);
      EXPECT_EQ(s.connectionState, c.state);
      EXPECT_EQ(s.remoteIp.GetIp(), "127.0.0.1");
      // In the pull cases the configuration names the pull port, yet the status must show the port
      // the session really runs on.
      EXPECT_EQ(s.remotePort, peer.Port());
    } else {
      // The error of the first failed attempt, before the retry a second later.
      Vireo::ZltpInputStatus_t s;
      // Waits for the error and not the state, because ZltpConnectionInvalid is also the state
      // before the first attempt.
      WaitUntil([&] { return (s = input.GetStatus(false)).connectionError != Vireo::ZltpErrorNone; }, 10000);
      EXPECT_EQ(s.connectionError, c.error);
      EXPECT_NE(s.connectionState, Vireo::ZltpConnectionConnected);
    }
  }
}

TEST_F(VerrinZltpTsInputTest, StreamArrivesByteIdenticalAndStopsAtStop) {
  const std::string file = m_Dir.Path() + "/s.ts";
  // Seven packets of 188 bytes make one 1316-byte write, so the file amounts to 2000 pieces.
  const std::string bytes = WriteStream(file, 7 * 2000);
  Peer peer(m_Dir, {"--id", "SN0001", "--from-file", file, "--rate", "1000000"});
  VerrinZltpTsInput input;
  Collector collector(input);
  CountSink counts;
  input.SubscribeTpPerPacket(counts.Functor());
  // Started before Configure: pieces that arrive while stopped are discarded, and the comparison
  // needs the stream from its first byte.
  input.Start();
  input.Configure(Config(peer.Port()));
  ASSERT_TRUE(WaitUntil([&] { return collector.Size() >= bytes.size(); }, 20000)) << collector.Size();
  // Compared as a bool so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(collector.Bytes() == bytes);
  {
    std::lock_guard<std::mutex> lock(counts.lock);
    ASSERT_FALSE(counts.counts.empty());
    EXPECT_EQ(counts.counts.front(), 7u);  // 1316-byte writes
  }
  const Vireo::ZltpInputStatus_t s = input.GetStatus(false);
  // One count per piece, not per TS packet. It holds even if the peer has already left, since the
  // last counts of a closed session stay in the totals.
  EXPECT_GE(s.receivedPackets, 2000u);
  EXPECT_EQ(s.droppedPackets, 0u);
  input.UnsubscribeTpPerPacket(counts.Functor());
  // Stop waits for the drain in progress, so the size taken right after it must not grow.
  input.Stop();
  const size_t atStop = collector.Size();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(collector.Size(), atStop);
}

TEST_F(VerrinZltpTsInputTest, PeerLostThenBackWithRepeat) {
  const std::string file = m_Dir.Path() + "/s.ts";
  // Long enough that the peer is still sending when it is killed.
  WriteStream(file, 200000);
  std::unique_ptr<Peer> peer(new Peer(m_Dir, {"--id", "SN0001", "--from-file", file, "--rate", "100000"}));
  // Kept for the second peer, because the receiver is not configured again and goes on trying this
  // port.
  const uint16_t port = peer->Port();
  VerrinZltpTsInput input;
  input.Configure(Config(port));
  ASSERT_EQ(WaitState(input, Vireo::ZltpConnectionConnected, 10000).connectionState, Vireo::ZltpConnectionConnected);
  peer->Kill();  // its FIN closes the session at once; a silent peer would take the keep-alive time
  Vireo::ZltpInputStatus_t s;
  // The error is set when the session closes and stays until the next attempt ends, at least a
  // second later, which leaves time for polling to see it.
  ASSERT_TRUE(WaitUntil([&] { return (s = input.GetStatus(false)).connectionError != Vireo::ZltpErrorNone; }, 15000));
  EXPECT_EQ(s.connectionError, Vireo::ZltpErrorRemoteDisconnected);
  peer.reset(new Peer(m_Dir, {"--id", "SN0001", "--port", std::to_string(port), "--repeat", "--from-file", file,
                              "--rate", "100000"}));
  ASSERT_EQ(peer->Port(), port);
  s = WaitState(input, Vireo::ZltpConnectionConnected, 15000);
  EXPECT_EQ(s.connectionState, Vireo::ZltpConnectionConnected);
  // At least 1, because attempts made while no peer was listening count as well.
  EXPECT_GE(s.reconnections, 1u);
}

TEST_F(VerrinZltpTsInputTest, UnsetRemoteNeverConnectsAndDestructionIsPrompt) {
  {
    VerrinZltpTsInput input;
    // Port 0 and the unset address would each be enough to keep the worker idle.
    Vireo::ZltpInputConfig_t config = Config(0);
    config.remoteIp = XP::CIpAddress();
    input.Configure(config);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Vireo::ZltpInputStatus_t s = input.GetStatus(false);
    EXPECT_EQ(s.connectionState, Vireo::ZltpConnectionInvalid);
    // Staying idle is not a failure, so no error is set; the check also comes before the
    // reconnection count.
    EXPECT_EQ(s.connectionError, Vireo::ZltpErrorNone);
    EXPECT_EQ(s.reconnections, 0u);
  }
  // A key the library refuses (over 15 characters with encryption): error 4, no attempt.
  {
    VerrinZltpTsInput input;
    Vireo::ZltpInputConfig_t config = Config(9);
    config.encryptionMode = Vireo::ZltpEncryptionAes128;
    config.key = "sixteen-chars-xx";
    input.Configure(config);
    Vireo::ZltpInputStatus_t s;
    EXPECT_TRUE(WaitUntil([&] { return (s = input.GetStatus(false)).connectionError == Vireo::ZltpErrorOther; }));
    // Longer than the 1000 ms retry delay, so a second attempt would already show as a
    // reconnection.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(input.GetStatus(false).reconnections, 0u);
  }
  // Destroyed while connecting to nobody: within the time-out and a second.
  const auto start = std::chrono::steady_clock::now();
  {
    VerrinZltpTsInput input;
    input.Configure(Config(9));
    // Gives the worker time to enter the connect, so that destruction has to wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The 1500 ms connection time-out, the second named above and 2000 ms of slack for a busy
  // machine: 4500 ms in total.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500 + 1000 + 2000));
}

TEST(VerrinCounters, WidenCarriesPast32Bits) {
  struct Case {
    uint64_t previous;
    uint32_t now;
    uint64_t widened;
  };
  // The second and third rows cross a 32-bit boundary: from 0xFFFFFFF0 to 0x10 is a step of 0x20.
  // The last row shows that an equal reading means no change, not a full turn.
  const Case cases[] = {{0, 5, 5},
                        {0xFFFFFFF0ull, 0x10, 0x100000010ull},
                        {0x1FFFFFFFFull, 2, 0x200000002ull},
                        {7, 7, 7}};
  for (const Case& c : cases) EXPECT_EQ(VerrinZltpTsInput::Widen(c.previous, c.now), c.widened) << c.previous;
}

TEST(VerrinCounters, ResetBaseAndRecoveredAsATable) {
  struct Case {
    VerrinZltpTsInput::Counters_t totals, base;
    uint64_t received, lost, dropped, recovered;
  };
  // In the second row 100-60, 10-8 and 4-1 give 40, 2 and 3, and recovered stops at 0 because 2 is
  // less than 3. The third row has differences that need more than 32 bits.
  const Case cases[] = {
      {{100, 10, 4, 1}, {}, 100, 10, 4, 6},
      {{100, 10, 4, 1}, {60, 8, 1, 1}, 40, 2, 3, 0},  // recovered never below 0
      {{0x100000005ull, 0x100000000ull, 0, 0}, {5, 0, 0, 0}, 0x100000000ull, 0x100000000ull, 0, 0x100000000ull},
      {{3, 1, 1, 0}, {9, 9, 9, 0}, 0, 0, 0, 0},  // a base above the totals reads 0
  };
  for (const Case& c : cases) {
    const Vireo::ZltpInputStatus_t s = VerrinZltpTsInput::Publishable(c.totals, c.base, Vireo::ZltpInputStatus_t());
    EXPECT_EQ(s.receivedPackets, c.received);
    EXPECT_EQ(s.lostPackets, c.lost);
    EXPECT_EQ(s.droppedPackets, c.dropped);
    EXPECT_EQ(s.recoveredPackets, c.recovered);
  }
}

#ifdef VERRIN_WITH_RELAY
// 5 % seeded loss both ways, 10 ms each way: every datagram the relay drew for loss between
// the first and the last one it passed towards the unit is one lost packet of the status
// (the kernel's drops at the relay's socket too), and a 500 ms buffer recovers them all.
TEST_F(VerrinZltpTsInputTest, LossThroughTheRelayIsCountedAndRecovered) {
  const std::string file = m_Dir.Path() + "/s.ts";
  const std::string bytes = WriteStream(file, 7 * 2000);
  Peer peer(m_Dir, {"--id", "SN0001", "--from-file", file, "--rate", "700000"});
  ASSERT_NE(peer.Port(), 0);
  Bench::LossyPath relay(peer.Port(), 0.05, 10, 7);
  ASSERT_TRUE(relay.IsOpen());
  VerrinZltpTsInput input;
  Collector collector(input);
  input.Start();
  // The receiver is pointed at the relay, not at the peer, so traffic both ways passes through the
  // lossy path.
  Vireo::ZltpInputConfig_t config = Config(relay.Port());
  config.bufferTime = 500;
  // Longer than the usual 1500 ms, as handshake datagrams can be lost on this path too.
  config.connectionTimeout = 5000;
  input.Configure(config);
  // The outcome is kept and asserted later, so the relay is stopped first whether or not the data
  // came through.
  const bool all = WaitUntil([&] { return collector.Size() >= bytes.size(); }, 60000);
  // The peer closes once its source is sent; after that nothing more comes down the path.
  const bool closed =
      WaitUntil([&] { return input.GetStatus(false).connectionError == Vireo::ZltpErrorRemoteDisconnected; }, 30000);
  // Stopped before its counts are read, so they no longer move during the comparison.
  relay.Stop();
  ASSERT_TRUE(all) << collector.Size();
  ASSERT_TRUE(closed);
  EXPECT_TRUE(collector.Bytes() == bytes);
  const Vireo::ZltpInputStatus_t s = input.GetStatus(false);
  const Bench::NetRelay::Counts_t& down = relay.Relay().GetCounts(Bench::NetRelay::DOWN);
  // About 2000 data pieces at 5 % loss suggest some 100 losses; more than 20 proves that the relay
  // really dropped traffic and the equality below is not 0 against 0.
  EXPECT_GT(down.LostInside(), 20u);
  EXPECT_EQ(s.lostPackets, down.LostInside() + relay.Relay().KernelDrops(Bench::NetRelay::DOWN));
  EXPECT_EQ(s.droppedPackets, 0u);
  // Follows from no drops: a lost piece that was not given up counts as recovered.
  EXPECT_EQ(s.recoveredPackets, s.lostPackets);
}
#endif
