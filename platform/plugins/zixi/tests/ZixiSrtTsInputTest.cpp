// The Zixi stand-in's receiver against srt-live-transmit listeners and a libsrt listener of
// the test's own on loopback: remote failover, keys and passwords, a refused stream id; and
// the meanings it gives to settings and counters as tables.
#include <gtest/gtest.h>

#include <srt/srt.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZixiSrtLink.h"
#include "ZixiSrtTsInput.h"
#include "sysenv/testing/HaveProgram.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/SpawnInRoot.h"
#ifdef ZIXI_WITH_RELAY
#include "NetRelay.h"
#endif

extern char** environ;

using SysEnv::Testing::WaitUntil;

namespace {

// Has 32 characters, inside the 10 to 79 libsrt accepts for a pass phrase. The AES key is derived
// from it, so the same text serves 16, 24 and 32 byte keys; pbkeylen sets the size, not the length
// of this text.
const std::string kKey32 = "0123456789abcdefghijABCDEFGHIJ01";

// srt-live-transmit listening on port, fed a stream of TS packets through its stdin.
class Listener {
 public:
  // Starts the child and the feeder thread together. If the pipe can't be made it returns early
  // with m_Pid and m_Feed still -1 and no thread, a state Kill handles.
  Listener(uint16_t port, const std::string& options) : m_Port(port) {
    int fds[2];
    // Close-on-exec keeps the pipe ends out of children spawned by other Listeners; a stray copy
    // of the read end would stop this pipe from breaking when its own child dies. The dup2 to
    // descriptor 0 below clears the flag for the one copy the child needs.
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const std::string uri = "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener" + options;
    std::vector<std::string> args = {"srt-live-transmit", "-q", "-chunk", "1316", "file://con", uri};
    std::vector<char*> argv;
    // posix_spawnp wants writable char pointers. They point into args, so args must be complete
    // before this loop and must live until the spawn returns.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawnp(&m_Pid, "srt-live-transmit", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child now holds the only read end, so its death makes the feeder's next write fail
    // instead of filling a pipe nobody reads.
    close(fds[0]);
    m_Feed = fds[1];
    m_Feeder = std::thread([this] {
      // A bare TS header with sync byte 0x47; the rest of the packet is zero. Seven of them make 7
      // * 188 = 1316 bytes, the -chunk size given to the program, so one write matches one SRT
      // payload.
      unsigned char packet[188] = {0x47, 0x01, 0x00, 0x10};
      std::string chunk;
      for (int i = 0; i < 7; ++i) chunk.append(reinterpret_cast<char*>(packet), 188);
      // At most one chunk per 2 ms, about 500 SRT packets a second. The loop ends on the stop flag
      // or on the first failed write.
      while (!m_Stop && write(m_Feed, chunk.data(), chunk.size()) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
  }
  ~Listener() { Kill(); }
  // May run more than once: the test calls it to simulate an outage and the destructor calls it
  // again, when the reset members turn each step into a no-op.
  void Kill() {
    m_Stop = true;
    // Killing comes before the join because it closes the pipe's last read end: a feeder blocked
    // on a full pipe then gets an error and can leave its loop. waitpid reaps the child so no
    // zombie stays.
    if (m_Pid > 0) {
      kill(m_Pid, SIGKILL);
      waitpid(m_Pid, nullptr, 0);
      m_Pid = -1;
    }
    if (m_Feed >= 0) close(m_Feed);
    m_Feed = -1;
    if (m_Feeder.joinable()) m_Feeder.join();
  }
  uint16_t Port() const { return m_Port; }

 private:
  uint16_t m_Port;
  pid_t m_Pid = -1;
  int m_Feed = -1;
  // Atomic because the feeder thread reads it while the owner's thread sets it.
  std::atomic<bool> m_Stop{false};
  std::thread m_Feeder;
};

// One remote per port, in order, all on loopback. FEC overhead 0 means no packet filter; tests
// that need FEC, keys or another latency change the result before Configure.
Vireo::ZixiInputConfig_t Config(std::vector<uint16_t> ports) {
  Vireo::ZixiInputConfig_t c;
  c.localIp = XP::CIpAddress("127.0.0.1");
  c.maxLatency = 120;
  c.fecOverhead = 0;
  for (uint16_t p : ports) c.remotes.push_back(Vireo::ZixiInputRemote_t{"127.0.0.1", p});
  return c;
}

// Polls until ok accepts a status or ms run out. The last status read comes back in both cases, so
// a timeout isn't reported here and callers must check the result again.
Vireo::ZixiInputStatus_t WaitFor(ZixiSrtTsInput& input, const std::function<bool(const Vireo::ZixiInputStatus_t&)>& ok,
                                 int ms = 10000) {
  Vireo::ZixiInputStatus_t s;
  WaitUntil(
      [&] {
        s = input.GetStatus(false);
        return ok(s);
      },
      ms);
  return s;
}

bool Connected(const Vireo::ZixiInputStatus_t& s) { return s.connectionState == Vireo::ZixiConnectionConnected; }

class ZixiSrtTsInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running at all, including the body that uses only
    // a libsrt listener.
    if (!SysEnv::Testing::HaveProgram("srt-live-transmit")) GTEST_SKIP() << "srt-live-transmit (srt-tools) missing";
    ::signal(SIGPIPE, SIG_IGN);  // a killed listener's pipe ends the feeder's writes, not the test
  }
};

}  // namespace

TEST_F(ZixiSrtTsInputTest, FailsOverToTheNextRemoteAndCountsItsPackets) {
  std::unique_ptr<Listener> first(new Listener(SysEnv::Testing::FreeUdpPort(), ""));
  Listener second(SysEnv::Testing::FreeUdpPort(), "");
  ZixiSrtTsInput input;
  Vireo::ZixiInputConfig_t config = Config({0, first->Port(), second.Port()});
  config.remotes[0].host = "";  // an unset row is skipped
  input.Configure(config);
  input.Start();
  Vireo::ZixiInputStatus_t s = WaitFor(input, Connected);
  ASSERT_TRUE(Connected(s));
  // The index counts from 1 and includes the skipped row: the empty row is 1, first is 2 and
  // second is 3.
  EXPECT_EQ(s.currentRemoteIndex, 2u);
  s = WaitFor(input, [](const Vireo::ZixiInputStatus_t& x) { return x.receivedPackets > 10; });
  EXPECT_GT(s.receivedPackets, 10u);
  first->Kill();
  // SIGKILL leaves the listener no chance to send an SRT shutdown, so the receiver has to notice
  // the silence itself; the limit is therefore above the default 10 s.
  s = WaitFor(input, [](const Vireo::ZixiInputStatus_t& x) { return x.currentRemoteIndex == 3; }, 15000);
  EXPECT_EQ(s.currentRemoteIndex, 3u);
  s = WaitFor(input, [](const Vireo::ZixiInputStatus_t& x) { return x.receivedPackets > 10; }, 5000);
  EXPECT_GT(s.receivedPackets, 10u);
  EXPECT_GE(s.reconnections, 1u);
}

TEST_F(ZixiSrtTsInputTest, KeysAndPasswords) {
  struct Case {
    const char* name;
    std::string listenerOptions;
    Vireo::ZixiCryptoMode_e mode;
    std::string key, password;
    bool connects;
  };
  const std::vector<Case> cases = {
      {"aes128", "&passphrase=" + kKey32 + "&pbkeylen=16", Vireo::ZixiCryptoAes128, kKey32, "", true},
      {"aes256", "&passphrase=" + kKey32 + "&pbkeylen=32", Vireo::ZixiCryptoAes256, kKey32, "", true},
      {"length from the peer", "&passphrase=" + kKey32 + "&pbkeylen=24", Vireo::ZixiCryptoOther, kKey32, "", true},
      {"password", "&passphrase=password-of-run", Vireo::ZixiCryptoNone, "", "password-of-run", true},
      {"wrong key", "&passphrase=" + kKey32 + "&pbkeylen=16", Vireo::ZixiCryptoAes128, "another-key-of-32-characters-xx", "",
       false},
  };
  // Each case gets a fresh listener, port and input, so no state carries over. Start isn't called:
  // Configure alone brings up the connection these checks look at.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listener listener(SysEnv::Testing::FreeUdpPort(), c.listenerOptions);
    ZixiSrtTsInput input;
    Vireo::ZixiInputConfig_t config = Config({listener.Port()});
    config.decryptionMode = c.mode;
    config.decryptionKey = c.key;
    config.password = c.password;
    input.Configure(config);
    if (c.connects) {
      const Vireo::ZixiInputStatus_t s = WaitFor(input, Connected);
      EXPECT_TRUE(Connected(s));
      // Polled separately from the connection, so a decryption state that settles slightly later
      // still passes.
      EXPECT_EQ(WaitFor(input, [](const Vireo::ZixiInputStatus_t& x) { return x.decryptionState == 1; }).decryptionState,
                Vireo::ZixiDecryptionOk);
    } else {
      const Vireo::ZixiInputStatus_t s =
          WaitFor(input, [](const Vireo::ZixiInputStatus_t& x) { return x.connectionError != Vireo::ZixiErrorNone; });
      EXPECT_EQ(s.connectionError, Vireo::ZixiErrorNotAuthorized);
      EXPECT_EQ(s.decryptionState, Vireo::ZixiDecryptionFailed);
    }
  }
  // A pass phrase libsrt refuses is never tried.
  ZixiSrtTsInput input;
  // Nothing here waits: the error must already be set when Configure returns. "short" has 5
  // characters, below libsrt's minimum of 10.
  Vireo::ZixiInputConfig_t config = Config({9});
  config.password = "short";
  input.Configure(config);
  EXPECT_EQ(input.GetStatus(false).connectionError, Vireo::ZixiErrorNotAuthorized);
}

// A libsrt listener of ours refusing every stream id with 1404.
TEST_F(ZixiSrtTsInputTest, RefusedStreamIdIsNotFound) {
  srt_startup();
  SRTSOCKET listener = srt_create_socket();
  const uint16_t port = SysEnv::Testing::FreeUdpPort();
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_NE(srt_bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), SRT_ERROR);
  // Installed before srt_listen, so no caller can be accepted without passing through it. The
  // reason has to be set on the new socket before returning -1, which is what rejects the
  // handshake.
  srt_listen_callback(
      listener,
      [](void*, SRTSOCKET ns, int, const sockaddr*, const char*) {
        srt_setrejectreason(ns, 1404);
        return -1;
      },
      nullptr);
  ASSERT_NE(srt_listen(listener, 1), SRT_ERROR);
  {
    // The inner scope destroys the input before the listener is closed and srt_cleanup balances
    // the srt_startup above.
    ZixiSrtTsInput input;
    Vireo::ZixiInputConfig_t config = Config({port});
    config.streamId = "#!::r=nothing";
    input.Configure(config);
    const Vireo::ZixiInputStatus_t s =
        WaitFor(input, [](const Vireo::ZixiInputStatus_t& x) { return x.connectionError != Vireo::ZixiErrorNone; });
    EXPECT_EQ(s.connectionError, Vireo::ZixiErrorNotFound);
  }
  srt_close(listener);
  srt_cleanup();
}

TEST(ZixiSrtMeanings, SettingsAsTables) {
  // The columns follow 100 / overhead, rounded down: 30 gives 3 and 20 gives 5. The ends are held
  // in: 100 would give 1 but yields 2, and 1 would give 100 but yields 64.
  const std::pair<uint32_t, const char*> fec[] = {
      {0, ""}, {30, "fec,cols:3,rows:1"}, {100, "fec,cols:2,rows:1"}, {1, "fec,cols:64,rows:1"}, {20, "fec,cols:5,rows:1"}};
  for (const auto& f : fec) EXPECT_EQ(ZixiSrt::PacketFilter(f.first), f.second) << f.first;
  EXPECT_EQ(ZixiSrt::KeyLength(Vireo::ZixiCryptoAes128), 16);
  EXPECT_EQ(ZixiSrt::KeyLength(Vireo::ZixiCryptoAes192), 24);
  EXPECT_EQ(ZixiSrt::KeyLength(Vireo::ZixiCryptoAes256), 32);
  EXPECT_EQ(ZixiSrt::KeyLength(Vireo::ZixiCryptoOther), 0);
  EXPECT_EQ(ZixiSrt::Passphrase(Vireo::ZixiCryptoNone, "k", "p"), "p");
  EXPECT_EQ(ZixiSrt::Passphrase(Vireo::ZixiCryptoOther, "k", "p"), "k");
  // 1401 is picked out as an authorization failure between codes that mean not found; 1599 still
  // counts as not found, while 1600 falls through to the timeout.
  const std::pair<int, Vireo::ZixiConnectionError_e> reasons[] = {
      {SRT_REJ_BADSECRET, Vireo::ZixiErrorNotAuthorized}, {SRT_REJ_UNSECURE, Vireo::ZixiErrorNotAuthorized},
      {1401, Vireo::ZixiErrorNotAuthorized},              {1400, Vireo::ZixiErrorNotFound},
      {1404, Vireo::ZixiErrorNotFound},                   {1599, Vireo::ZixiErrorNotFound},
      {1600, Vireo::ZixiErrorDiscoveryTimeout},           {SRT_REJ_TIMEOUT, Vireo::ZixiErrorDiscoveryTimeout}};
  for (const auto& r : reasons) EXPECT_EQ(ZixiSrt::Classify(r.first), r.second) << r.first;
  EXPECT_EQ(ZixiSrtInputSocket::ReceiveBufferBytes(0), 3932160);
  EXPECT_EQ(ZixiSrtInputSocket::ReceiveBufferBytes(2000000), HaivisionSrtSocketBase::BUFFER_SIZE);
}

TEST(ZixiSrtMeanings, CountersFromAHandFilledRecord) {
  CBytePerfMon s{};
  s.pktRecvTotal = 1000;
  s.byteRecvTotal = 1316000;
  s.pktRcvLossTotal = 50;
  s.pktSentNAKTotal = 12;
  s.pktRcvDropTotal = 3;
  s.pktRcvUndecryptTotal = 2;
  s.pktRcvFilterExtraTotal = 100;
  s.pktRcvFilterSupplyTotal = 20;
  s.pktRcvRetrans = 25;
  s.pktRcvBelated = 4;
  ZixiSrt::ReceiveCounters_t c;
  // Add takes the per-interval fields (pktRcvRetrans, pktRcvBelated), which must be summed sample
  // by sample; Totals takes the running totals, which replace the earlier ones.
  c.Add(s);
  c.Totals(s);
  Vireo::ZixiCommonStatus_t z;
  ZixiSrt::FillCounters(c, z);
  EXPECT_EQ(z.fecPackets, 100u);
  EXPECT_EQ(z.fecRecoveredPackets, 20u);
  EXPECT_EQ(z.arqRequests, 12u);
  EXPECT_EQ(z.arqPackets, 25u);
  EXPECT_EQ(z.arqDuplicatePackets, 4u);
  // Retransmitted packets less the belated ones: 25 - 4 = 21.
  EXPECT_EQ(z.arqRecoveredPackets, 21u);
  // Dropped and undecryptable packets together: 3 + 2 = 5.
  EXPECT_EQ(z.droppedPackets, 5u);
  EXPECT_EQ(z.notRecoveredPackets, 9u);  // 50 - 20 - 21
  // Since a reset: the base is taken off; more recovered than lost reads 0, never wraps.
  ZixiSrt::ReceiveCounters_t base = c;
  // Against the base this is 1 more lost and 10 more recovered by FEC, so the plain difference
  // would be -9. Add isn't called again, so the retransmission counters since the base are 0.
  s.pktRcvLossTotal = 51;
  s.pktRcvFilterSupplyTotal = 30;
  s.pktRecvTotal = 1500;
  c.Totals(s);
  const ZixiSrt::ReceiveCounters_t since = c.Since(base);
  EXPECT_EQ(since.received, 500u);
  ZixiSrt::FillCounters(since, z);
  EXPECT_EQ(z.notRecoveredPackets, 0u);
  EXPECT_EQ(z.fecRecoveredPackets, 10u);
}

#ifdef ZIXI_WITH_RELAY
// 5 % seeded loss both ways, 10 ms each way, against a listener whose filter names no columns
// (they come from the unit's FEC overhead): FEC packets arrive and recover, and a 500 ms
// latency leaves nothing dropped. The listener asks for retransmission beside FEC: with
// libsrt's default for FEC ("arq:onreq") a few packets still come too late at this loss.
TEST_F(ZixiSrtTsInputTest, FecAndRetransmissionRecoverTheRelaysLosses) {
  Listener listener(SysEnv::Testing::FreeUdpPort(), "&packetfilter=fec,arq:always&latency=500");
  Bench::LossyPath relay(listener.Port(), 0.05, 10, 7);
  ASSERT_TRUE(relay.IsOpen());
  ZixiSrtTsInput input;
  // The input dials the relay, not the listener, so both directions cross the lossy path.
  Vireo::ZixiInputConfig_t config = Config({relay.Port()});
  config.maxLatency = 500;
  // Gives 3 columns and 1 row: one FEC packet per three data packets, which can rebuild a single
  // loss in the group. Two losses in one group need retransmission, hence the check on
  // arqRecoveredPackets.
  config.fecOverhead = 30;
  input.Configure(config);
  input.Start();
  // Over 2000 packets at 5 % loss means about 100 losses, well above the 10 FEC recoveries asked
  // for. At no more than 500 packets a second this takes at least 4 s.
  const Vireo::ZixiInputStatus_t s = WaitFor(
      input, [](const Vireo::ZixiInputStatus_t& x) { return x.receivedPackets > 2000 && x.fecRecoveredPackets > 10; },
      30000);
  EXPECT_TRUE(Connected(s));
  EXPECT_GT(s.fecPackets, 0u);
  EXPECT_GT(s.fecRecoveredPackets, 10u);
  EXPECT_GT(s.arqRecoveredPackets, 0u);
  EXPECT_EQ(s.droppedPackets, 0u);
}
#endif
