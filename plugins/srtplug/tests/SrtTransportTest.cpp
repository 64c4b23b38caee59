// The receiver and the sender against real peers on loopback: srt-live-transmit as
// listener, caller and rendezvous partner (stream ids, pass phrases, a peer killed and
// restarted) and ffmpeg as caller; what arrives is compared byte for byte.
#include <gtest/gtest.h>

#include <srt/srt.h>
#include <syslog.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "HaivisionSrtModule.h"
#include "SrtTestSupport.h"
#include "sysenv/testing/PrintCapture.h"
#include "sysenv/testing/LoopbackPort.h"
#include "sysenv/testing/HaveProgram.h"
#include "vireo/TsPacket.h"

using namespace std::chrono_literals;
using SrtTest::Peer;
using SrtTest::WaitFor;

namespace {

// Receives what the input delivers: the packets' bytes and the packets-per-message counts.
class Collector {
 public:
  // Copies the bytes, so nothing here refers to the packet after the call. The lock is needed
  // because the tests poll the collector while packets are being delivered.
  void Packet(const Vireo::TsPacket& packet) {
    std::lock_guard<std::mutex> lock(m_Lock);
    const XP::CSlice<unsigned char>& d = packet.GetData();
    m_Bytes.insert(m_Bytes.end(), d.GetBegin(), d.GetBegin() + d.GetSize());
  }
  // Keeps just the latest count; Clear leaves it as it is.
  void Count(unsigned int count) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_LastCount = count;
  }
  size_t Packets() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Bytes.size() / 188;
  }
  // Returns a copy taken under the lock, so a test can compare it while more packets arrive.
  std::vector<uint8_t> Bytes() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Bytes;
  }
  unsigned int LastCount() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastCount;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Bytes.clear();
  }

 private:
  std::mutex m_Lock;
  std::vector<uint8_t> m_Bytes;
  unsigned int m_LastCount = 0;
};

// Sends numbered messages of 7 packets to a UDP port every 2 ms while it lives.
class Feeder {
 public:
  explicit Feeder(uint16_t port) : m_Port(port), m_Thread([this] { Run(); }) {}
  // The flag has to be set before the join, or Run would not end. The thread sees it after its
  // current pause of 2 ms.
  ~Feeder() {
    m_Stop.store(true);
    m_Thread.join();
  }

 private:
  // Numbering goes on whether or not a peer is reading yet, so the first packet that arrives may
  // bear any number.
  void Run() {
    SrtTest::UdpSocket socket;
    uint32_t n = 0;
    while (!m_Stop.load()) {
      // Seven packets of 188 bytes are 1316, one full SRT message.
      socket.SendTo(m_Port, SrtTest::MakePackets(7, n));
      n += 7;
      std::this_thread::sleep_for(2ms);
    }
  }
  uint16_t m_Port;
  std::atomic<bool> m_Stop{false};
  // Declared last, because the thread starts while the members are being initialized and Run reads
  // m_Port and m_Stop at once.
  std::thread m_Thread;
};

// The packets' numbers follow one another and their bytes are as made.
bool Contiguous(const std::vector<uint8_t>& bytes) {
  // Without a whole packet there is nothing to prove, so an empty collection fails instead of
  // passing.
  if (bytes.size() < 188) return false;
  auto number = [&](size_t i) {
    const uint8_t* p = &bytes[i * 188];
    return static_cast<uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
  };
  const size_t count = bytes.size() / 188;
  for (size_t i = 0; i < count; ++i) {
    // Counted from the first packet received, not from 0: if the peer came up late and the first
    // is 21, then 22 and 23 must follow. A lost, repeated or swapped packet breaks the run.
    const uint32_t n = number(0) + static_cast<uint32_t>(i);
    if (number(i) != n) return false;
    // Builds the packet anew from its number and compares all 188 bytes, so damage outside the
    // number is found too.
    if (!std::equal(bytes.begin() + static_cast<long>(i * 188), bytes.begin() + static_cast<long>(i * 188 + 188),
                    SrtTest::MakePackets(1, n).begin()))
      return false;
  }
  return true;
}

class SrtTransportTest : public ::testing::Test {
 protected:
  // A skip here keeps the test's body from running; m_Input is then still null, which TearDown's
  // reset accepts.
  void SetUp() override {
    if (!SysEnv::Testing::HaveProgram("srt-live-transmit")) GTEST_SKIP() << "srt-live-transmit (srt-tools) is missing";
    srt_setloglevel(LOG_CRIT);  // rejected callers are expected here
    m_Input.reset(m_Module.CreateSrtTsInput());
    // The subscription holds a pointer to m_Collector, which therefore has to outlive the input's
    // deliveries.
    m_Input->Subscribe(XP::INTERNAL::GetFunctorFactory(&Collector::Packet).Bind<&Collector::Packet>(&m_Collector));
    m_Input->SubscribeTpPerSrtPacket(
        XP::INTERNAL::GetFunctorFactory(&Collector::Count).Bind<&Collector::Count>(&m_Collector));
  }
  // Destroys the input explicitly: members go in reverse order, so otherwise m_Collector would be
  // gone while the input could still deliver to it.
  void TearDown() override { m_Input.reset(); }

  // Passing false leaves the counters running, so the tests may poll as often as they like.
  Vireo::SrtInputStatus_t Status() { return m_Input->GetStatus(false); }
  bool Connected() { return Status().connectionState == Vireo::SrtConnectionConnected; }

  // A peer that reads UDP from udpPort and speaks SRT as srtUri says.
  std::unique_ptr<Peer> SrtPeer(uint16_t udpPort, const std::string& srtUri) {
    return std::unique_ptr<Peer>(new Peer({"srt-live-transmit", "-q", "udp://127.0.0.1:" + std::to_string(udpPort),
                                           srtUri}));
  }

  // Declared before m_Input, so the module outlives the input it created.
  HaivisionSrtModule m_Module;
  std::unique_ptr<Vireo::SrtTsInput> m_Input;
  Collector m_Collector;
};

// Sets no local port; the system then picks one, which CallerReceivesWholeMessagesInOrder looks
// at.
Vireo::SrtInputConfig_t Caller(uint16_t port) {
  Vireo::SrtInputConfig_t c;
  c.callMode = Vireo::SrtCallModeCaller;
  c.remoteIp = XP::CIpAddress("127.0.0.1");
  c.remotePort = port;
  return c;
}

// The stream id is the one a caller must present. An empty one admits callers that present none
// and rejects those that do.
Vireo::SrtInputConfig_t Listener(uint16_t port, const std::string& streamId) {
  Vireo::SrtInputConfig_t c;
  c.callMode = Vireo::SrtCallModeListener;
  c.localPort = port;
  c.streamId = streamId;
  return c;
}

TEST_F(SrtTransportTest, CallerReceivesWholeMessagesInOrder) {
  // Two ports per test: the feeder sends plain UDP to the first, and the peer passes it on as SRT
  // over the second.
  const uint16_t udp = SysEnv::Testing::FreeUdpPort(), srt = SysEnv::Testing::FreeUdpPort();
  auto peer = SrtPeer(udp, "srt://127.0.0.1:" + std::to_string(srt) + "?mode=listener");
  Feeder feeder(udp);
  m_Input->Configure(Caller(srt));
  m_Input->Start();
  // 700 packets are 100 messages of 7, which is why at least 100 received packets are expected
  // below: the status counts SRT packets, not transport-stream packets.
  ASSERT_TRUE(WaitFor([&] { return m_Collector.Packets() >= 700; }, 30s));
  EXPECT_TRUE(Contiguous(m_Collector.Bytes()));
  EXPECT_EQ(m_Collector.LastCount(), 7u);
  const Vireo::SrtInputStatus_t s = Status();
  EXPECT_EQ(s.connectionState, Vireo::SrtConnectionConnected);
  EXPECT_EQ(s.remoteIp.GetIp(), "127.0.0.1");
  EXPECT_EQ(s.remotePort, srt);
  EXPECT_NE(s.localPort, 0u);  // the port the system chose
  EXPECT_GE(s.receivedPackets, 100u);
  EXPECT_EQ(s.decryptionState, Vireo::SrtDecryptionUnsecured);
  EXPECT_EQ(s.encryptionMode, Vireo::SrtEncryptionNone);
  // No latency is configured on either side here, so this is the value the defaults lead to.
  EXPECT_EQ(s.latency, 20u);
  EXPECT_GT(m_Input->GetCalculatedBitrate(), 0u);
}

TEST_F(SrtTransportTest, ListenerAdmitsOnlyItsStreamId) {
  // Covers the same id, a different one, none on both sides, and one presented where none is
  // expected.
  struct Case_t {
    const char* ours;
    const char* theirs;  // null: the caller presents none
    bool admitted;
  } cases[] = {{"feed-1", "feed-1", true}, {"feed-1", "other", false}, {"", nullptr, true}, {"", "feed-1", false}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(std::string(c.ours) + " / " + (c.theirs ? c.theirs : "none"));
    const uint16_t udp = SysEnv::Testing::FreeUdpPort(), srt = SysEnv::Testing::FreeUdpPort();
    m_Input->Configure(Listener(srt, c.ours));
    m_Input->Start();
    std::string uri = "srt://127.0.0.1:" + std::to_string(srt) + "?mode=caller";
    if (c.theirs) uri += std::string("&streamid=") + c.theirs;
    auto peer = SrtPeer(udp, uri);
    Feeder feeder(udp);
    if (c.admitted) {
      ASSERT_TRUE(WaitFor([&] { return m_Collector.Packets() > 0; }, 20s));
      const Vireo::SrtInputStatus_t s = Status();
      EXPECT_EQ(s.remoteIp.GetIp(), "127.0.0.1");  // the accepted caller's
      // The caller's own port, chosen by its system: neither 0 nor the port listened on.
      EXPECT_NE(s.remotePort, 0u);
      EXPECT_NE(s.remotePort, srt);
      EXPECT_EQ(s.localPort, srt);
    } else {
      // A rejection gives the test no event to wait for, so it allows the caller a fixed time and
      // then checks that the listener still waits and delivered nothing.
      std::this_thread::sleep_for(3s);
      EXPECT_EQ(Status().connectionState, Vireo::SrtConnectionConnecting);
      EXPECT_EQ(m_Collector.Packets(), 0u);
    }
    // Stop comes before Clear, so that no late packet of this case is counted in the next, which
    // reuses the same input and collector.
    m_Input->Stop();
    m_Collector.Clear();
  }
}

TEST_F(SrtTransportTest, PassPhrases) {
  const std::string secret = "kestrel-test-secret";
  struct Case_t {
    const char* name;
    std::string theirs;
    int keyLength;
    Vireo::SrtEncryptionMode_e code;
  } cases[] = {{"aes-128", secret, 16, Vireo::SrtEncryptionAes16}, {"aes-256", secret, 32, Vireo::SrtEncryptionAes32}};
  for (const Case_t& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t udp = SysEnv::Testing::FreeUdpPort(), srt = SysEnv::Testing::FreeUdpPort();
    // The listening peer dictates the key length. The receiver is configured with the pass phrase
    // alone, so the encryption mode in its status must come from the connection.
    auto peer = SrtPeer(udp, "srt://127.0.0.1:" + std::to_string(srt) + "?mode=listener&passphrase=" + c.theirs +
                                 "&pbkeylen=" + std::to_string(c.keyLength));
    Feeder feeder(udp);
    Vireo::SrtInputConfig_t config = Caller(srt);
    config.passphrase = secret;
    m_Input->Configure(config);
    m_Input->Start();
    ASSERT_TRUE(WaitFor([&] { return m_Collector.Packets() >= 70; }, 20s));
    EXPECT_TRUE(Contiguous(m_Collector.Bytes()));
    const Vireo::SrtInputStatus_t s = Status();
    EXPECT_EQ(s.decryptionState, Vireo::SrtDecryptionSecured);
    EXPECT_EQ(s.encryptionMode, c.code);
    m_Input->Stop();
    m_Collector.Clear();
  }

  // A wrong pass phrase is a rejection, retried once a second.
  const uint16_t udp = SysEnv::Testing::FreeUdpPort(), srt = SysEnv::Testing::FreeUdpPort();
  // Sixteen characters, a valid length, so the peer starts normally and the connection fails on
  // the mismatch alone.
  auto peer = SrtPeer(udp, "srt://127.0.0.1:" + std::to_string(srt) + "?mode=listener&passphrase=another-secret-0");
  Feeder feeder(udp);
  Vireo::SrtInputConfig_t config = Caller(srt);
  config.passphrase = secret;
  m_Input->Configure(config);
  m_Input->Start();
  ASSERT_TRUE(WaitFor([&] { return Status().connectionError == Vireo::SrtErrorRejected; }, 20s));
  // Counts from the first rejection seen, leaving out the attempts made while the peer was still
  // starting.
  const uint64_t first = Status().reconnections;
  std::this_thread::sleep_for(3s);
  const uint64_t attempts = Status().reconnections - first;
  // Three seconds at one attempt a second give about 3; the bounds 1 and 4 leave room for timing.
  EXPECT_GE(attempts, 1u);
  EXPECT_LE(attempts, 4u);  // one a second, not a spin
  EXPECT_EQ(m_Collector.Packets(), 0u);
}

TEST_F(SrtTransportTest, PeerLostAndBack) {
  const uint16_t udp = SysEnv::Testing::FreeUdpPort(), srt = SysEnv::Testing::FreeUdpPort();
  const std::string uri = "srt://127.0.0.1:" + std::to_string(srt) + "?mode=listener";
  auto peer = SrtPeer(udp, uri);
  Feeder feeder(udp);
  Vireo::SrtInputConfig_t config = Caller(srt);
  // Each attempt gives up after a second, so the receiver tries again soon while no peer is there.
  config.discoveryTimeout = 1000;
  m_Input->Configure(config);
  m_Input->Start();
  ASSERT_TRUE(WaitFor([&] { return m_Collector.Packets() >= 70; }, 20s));
  // SIGKILL leaves the peer no chance to close its connection, so the receiver has to notice the
  // silence; hence the long wait below.
  peer->Kill();
  ASSERT_TRUE(WaitFor([&] { return Status().connectionError == Vireo::SrtErrorRemoteDisconnected; }, 30s));
  EXPECT_EQ(Status().connectionState, Vireo::SrtConnectionConnecting);
  EXPECT_GE(Status().reconnections, 1u);
  // Emptied once the loss has been reported, so the next 70 packets can come from the restarted
  // peer only.
  m_Collector.Clear();
  // Kill has already waited for the old process, so both of its ports are free for the new one.
  peer = SrtPeer(udp, uri);
  ASSERT_TRUE(WaitFor([&] { return m_Collector.Packets() >= 70; }, 30s));
  EXPECT_EQ(Status().connectionState, Vireo::SrtConnectionConnected);
  // A reset hands over the counts reached and restarts them.
  const Vireo::SrtInputStatus_t before = m_Input->GetStatus(true);
  EXPECT_GE(before.reconnections, 1u);
  // Read after the reset: the count starts at 0 again and the old disconnection error is gone,
  // while the snapshot before it still held at least one reconnection.
  const Vireo::SrtInputStatus_t after = Status();
  EXPECT_EQ(after.reconnections, 0u);
  EXPECT_EQ(after.connectionError, Vireo::SrtErrorNone);
}

TEST_F(SrtTransportTest, RendezvousOnOnePort) {
  const uint16_t udp = SysEnv::Testing::FreeUdpPort(), port = SysEnv::Testing::FreeUdpPort();
  auto peer = SrtPeer(udp, "srt://127.0.0.1:" + std::to_string(port) + "?mode=rendezvous&adapter=127.0.0.2&port=" +
                               std::to_string(port));
  Feeder feeder(udp);
  Vireo::SrtInputConfig_t config;
  config.callMode = Vireo::SrtCallModeRendezvous;
  config.localIp = XP::CIpAddress("127.0.0.1");
  config.localPort = port;
  config.remoteIp = XP::CIpAddress("127.0.0.2");
  config.remotePort = port;
  m_Input->Configure(config);  // a new local address: waits out the delay first
  m_Input->Start();
  ASSERT_TRUE(WaitFor([&] { return m_Collector.Packets() >= 70; }, 30s));
  EXPECT_TRUE(Contiguous(m_Collector.Bytes()));
  EXPECT_EQ(Status().remoteIp.GetIp(), "127.0.0.2");
}

TEST_F(SrtTransportTest, ConfigureAndStopOnAWaitingListener) {
  const uint16_t udp = SysEnv::Testing::FreeUdpPort(), srt = SysEnv::Testing::FreeUdpPort();
  m_Input->Configure(Listener(srt, ""));
  m_Input->Start();
  // Gives the listener time to be waiting for a caller, the state that Configure has to interrupt.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Status().connectionState, Vireo::SrtConnectionConnecting);
  // Closing the socket ends the accept: Configure returns without a caller.
  const auto start = std::chrono::steady_clock::now();
  m_Input->Configure(Listener(srt, ""));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);

  auto peer = SrtPeer(udp, "srt://127.0.0.1:" + std::to_string(srt) + "?mode=caller");
  Feeder feeder(udp);
  ASSERT_TRUE(WaitFor([&] { return m_Collector.Packets() > 0; }, 20s));
  m_Input->Stop();
  // Taken after Stop has returned. The feeder goes on sending, so a receiver still delivering
  // would raise the number during the next 500 ms.
  const size_t stopped = m_Collector.Packets();
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(m_Collector.Packets(), stopped);  // nothing after Stop returned
  // Started again without Configure, so the earlier configuration must still hold. The collector
  // wasn't cleared, hence the comparison with stopped.
  m_Input->Start();
  EXPECT_TRUE(WaitFor([&] { return m_Collector.Packets() > stopped; }, 20s));
}

// What ffmpeg makes and sends as caller, paced in real time, arrives unchanged: its tee
// writes the same multiplex to a file beside the SRT peer.
TEST_F(SrtTransportTest, FfmpegStreamArrivesUnchanged) {
  if (!SysEnv::Testing::HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
  // The process id in the name keeps test runs at the same time from sharing a file.
  const std::string file = ::testing::TempDir() + "srt-ffmpeg-" + std::to_string(::getpid()) + ".ts";
  const uint16_t srt = SysEnv::Testing::FreeUdpPort();
  // The listener has to be up first, since ffmpeg is the caller.
  m_Input->Configure(Listener(srt, ""));
  m_Input->Start();
  // No shell is involved: the bar separates the tee's two outputs, and the backslashes keep its
  // parser from splitting the address at the colons. A pkt_size of 1316 is 7 packets to a message.
  Peer ffmpeg({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
               "testsrc=size=128x72:rate=25", "-t", "2", "-c:v", "mpeg2video", "-map", "0:v", "-f", "tee",
               "[f=mpegts]" + file + "|[f=mpegts]srt\\://127.0.0.1\\:" + std::to_string(srt) +
                   "?mode=caller&pkt_size=1316&linger=5"});
  // The peer's close ends the connection at once: what libsrt still holds back for the
  // latency then goes with it, so the stream's tail may be missing, never a byte inside.
  ASSERT_TRUE(WaitFor([&] { return !ffmpeg.Running(); }, 30s));
  std::this_thread::sleep_for(500ms);
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<uint8_t> received = m_Collector.Bytes();
  ASSERT_EQ(expected.size() % 188, 0u);
  // Half is a generous allowance for the missing tail, yet it rules out a stream that broke off
  // early.
  EXPECT_GE(received.size(), expected.size() / 2);
  // Must stop the test on failure: the comparison below walks the expected bytes for the received
  // length and would run past their end.
  ASSERT_LE(received.size(), expected.size());
  EXPECT_TRUE(std::equal(received.begin(), received.end(), expected.begin()));
  std::remove(file.c_str());
}

// The sender: messages of 7 packets, then of 5 after a change, as the peer hands them on.
TEST_F(SrtTransportTest, OutputMessagesFollowThePacketCount) {
  SysEnv::Testing::PrintCapture print;
  const uint16_t srt = SysEnv::Testing::FreeUdpPort();
  // Binds a port the system chooses, which the peer is then told to send to; each SRT message
  // comes out there as one datagram.
  SrtTest::UdpSocket sink;
  Peer peer({"srt-live-transmit", "-q", "srt://127.0.0.1:" + std::to_string(srt) + "?mode=listener",
             "udp://127.0.0.1:" + std::to_string(sink.Port())});
  std::unique_ptr<Vireo::SrtTsOutput> output(m_Module.CreateSrtTsOutput());
  Vireo::SrtOutputConfig_t config;
  config.remoteIp = XP::CIpAddress("127.0.0.1");
  config.remotePort = srt;
  output->Configure(config);
  // Packets are sent only after the connection stands, so that the messages counted below all have
  // a peer to go to.
  ASSERT_TRUE(WaitFor([&] { return output->GetStatus(false).connectionState == Vireo::SrtConnectionConnected; }, 20s));

  const std::vector<uint8_t> packets = SrtTest::MakePackets(20, 0);
  // Hands over packets one at a time, by their place in the 20 made above; the output gathers them
  // into messages.
  auto send = [&](unsigned int from, unsigned int count) {
    for (unsigned int i = from; i < from + count; ++i)
      output->SendPacket(Vireo::TsPacket(XP::CSlice<unsigned char>(const_cast<uint8_t*>(&packets[i * 188]), 188)));
  };
  // The seventh packet completes a message, so one datagram of 7 × 188 = 1316 bytes arrives.
  send(0, 7);
  std::vector<uint8_t> d = sink.Receive(5000);
  ASSERT_EQ(d.size(), 1316u);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), packets.begin()));
  // Packets 7 to 9 stay below the 7 needed and wait in the buffer.
  send(7, 3);
  output->SetTpPerPacket(5);  // the 3 gathered packets go
  EXPECT_EQ(print.Count("HaivisionSrtTsOutput::SendBuffer: Dropping 3 packets to change from 7 to 5"), 1u);
  output->SetTpPerPacket(5);  // the same count keeps what is gathered
  send(10, 4);
  output->SetTpPerPacket(5);
  // Packet 14 is the fifth after 10 to 13 and completes the message: 5 × 188 = 940 bytes. That it
  // begins with packet 10 shows that 7 to 9 were dropped and that the repeated SetTpPerPacket(5)
  // kept the four gathered.
  send(14, 1);
  d = sink.Receive(5000);
  ASSERT_EQ(d.size(), 940u);
  EXPECT_TRUE(std::equal(d.begin(), d.end(), packets.begin() + 10 * 188));
  output->SetTpPerPacket(9);  // beyond the buffer: limited to 7
  EXPECT_EQ(print.Count("limited to 7"), 1u);
  // The limited count is in force: the seventh packet sends 1316 bytes, with no wait for a ninth.
  send(0, 7);
  d = sink.Receive(5000);
  EXPECT_EQ(d.size(), 1316u);
  const Vireo::SrtOutputStatus_t s = output->GetStatus(false);
  // One for each message sent, of 7, 5 and 7 packets; the three dropped packets never became one.
  EXPECT_EQ(s.sentPackets, 3u);
  EXPECT_EQ(s.remotePort, srt);

  // A lost peer is noticed by the once-a-second check.
  peer.Kill();
  // Nothing is being sent at this point, so the loss has to be found without a failing send.
  EXPECT_TRUE(WaitFor([&] { return output->GetStatus(false).connectionError != Vireo::SrtErrorNone; }, 30s));
  EXPECT_GE(output->GetStatus(false).reconnections, 1u);
}

}  // namespace
