// The SRT sockets without a network: what each configuration leaves in libsrt's options
// (read back where libsrt reports them), refused configurations, and the translations of
// libsrt's key-material states and statistics.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "HaivisionSrtInputSocket.h"
#include "HaivisionSrtModule.h"
#include "HaivisionSrtOutputSocket.h"
#include "SrtTestSupport.h"
#include "sysenv/testing/PrintCapture.h"

namespace {

// Gives back -12345 when the option can't be read. The options tested here are zero or positive,
// so a failed read can't match an expected value.
int ReadInt(const HaivisionSrtSocketBase& socket, SRT_SOCKOPT option) {
  int value = -12345;
  int length = sizeof value;
  if (srt_getsockflag(socket.GetSocket(), option, &value, &length) == SRT_ERROR) return -12345;
  return value;
}

// The result of the call is not looked at: a failed read leaves value at false, so an expected
// true also shows that the option was read.
bool ReadBool(const HaivisionSrtSocketBase& socket, SRT_SOCKOPT option) {
  bool value = false;
  int length = sizeof value;
  srt_getsockflag(socket.GetSocket(), option, &value, &length);
  return value;
}

// A failed read answers "<error>", which keeps it apart from an empty text, the value expected of
// the listener. The length libsrt reports sets the string's size.
std::string ReadText(const HaivisionSrtSocketBase& socket, SRT_SOCKOPT option) {
  char value[600] = {0};
  int length = sizeof value;
  if (srt_getsockflag(socket.GetSocket(), option, value, &length) == SRT_ERROR) return "<error>";
  return std::string(value, static_cast<size_t>(length));
}

// The module is a member, so it is built before a test's body and destroyed after it: sockets
// local to the body are closed while the module still exists.
class SrtSocketOptionsTest : public ::testing::Test {
 protected:
  HaivisionSrtModule m_Module;  // libsrt started for the test
};

// One configuration and what it must leave in libsrt. The expected mss is the payload plus 44:
// 1316 gives 1360, 1456 gives 1500. The expected window is 104857600 divided by mss less 28,
// rounded down: 104857600 / 1332 = 78721.
struct InputCase_t {
  const char* name;
  Vireo::SrtCallMode_e mode;
  uint32_t payload;
  uint32_t timeout;
  int mss, window, connectTimeout;  // connectTimeout -1: libsrt's default left alone
  const char* streamId;             // as read back
};

TEST_F(SrtSocketOptionsTest, InputOptionsPerModeAndPayload) {
  // The connect timeout expected for rendezvous is a tenth of the caller's, since libsrt waits ten
  // times the option in that mode: 3000 becomes 300. A timeout of 0 means no limit and is expected
  // as the largest int, 2147483647, or a tenth of it, 214748364.
  const InputCase_t cases[] = {
      {"caller default", Vireo::SrtCallModeCaller, 1316, 3000, 1360, 78721, 3000, "feed"},
      {"caller largest payload", Vireo::SrtCallModeCaller, 1456, 3000, 1500, 104857600 / 1472, 3000, "feed"},
      {"caller without limit", Vireo::SrtCallModeCaller, 1316, 0, 1360, 78721, 2147483647, "feed"},
      {"rendezvous a tenth", Vireo::SrtCallModeRendezvous, 1316, 3000, 1360, 78721, 300, "feed"},
      {"rendezvous without limit", Vireo::SrtCallModeRendezvous, 1316, 0, 1360, 78721, 214748364, "feed"},
      {"listener sets neither", Vireo::SrtCallModeListener, 1316, 7000, 1360, 78721, -1, ""},
  };
  for (const InputCase_t& c : cases) {
    SCOPED_TRACE(c.name);
    Vireo::SrtInputConfig_t config;
    config.callMode = c.mode;
    config.payloadSize = c.payload;
    config.discoveryTimeout = c.timeout;
    config.streamId = "feed";
    config.latency = 120;
    HaivisionSrtInputSocket socket(config);
    // State 0 is a socket whose configuration was accepted; a refused one is closed and reports 4,
    // and reading its options would tell nothing.
    ASSERT_EQ(socket.GetSocketState(), 0u);
    EXPECT_EQ(ReadInt(socket, SRTO_MSS), c.mss);
    EXPECT_EQ(ReadInt(socket, SRTO_FC), c.window);
    EXPECT_EQ(ReadInt(socket, SRTO_RCVLATENCY), 120);
    // The listener's row configures 7000, a value unlike libsrt's default, so reading anything
    // else shows that the configured timeout was not handed to libsrt.
    if (c.connectTimeout >= 0) EXPECT_EQ(ReadInt(socket, SRTO_CONNTIMEO), c.connectTimeout);
    else EXPECT_NE(ReadInt(socket, SRTO_CONNTIMEO), 7000);
    // The listener was given "feed" as well but must read back empty: the id is set on the socket
    // by the modes that present it, caller and rendezvous.
    EXPECT_EQ(ReadText(socket, SRTO_STREAMID), c.streamId);
    EXPECT_EQ(ReadBool(socket, SRTO_RENDEZVOUS), c.mode == Vireo::SrtCallModeRendezvous);
    EXPECT_TRUE(ReadBool(socket, SRTO_REUSEADDR));
  }
}

// A refused step closes the socket: its owner can never connect it half-configured (here:
// without the pass phrase that comes after the payload check).
TEST_F(SrtSocketOptionsTest, RefusedStepsCloseTheSocket) {
  SysEnv::Testing::PrintCapture print;
  Vireo::SrtInputConfig_t input;
  // One byte beyond 1456, the largest payload the test above sees accepted.
  input.payloadSize = 1457;
  // Sixteen characters, a length libsrt takes, so the payload size alone is the reason for the
  // refusal.
  input.passphrase = "0123456789secret";
  HaivisionSrtInputSocket big(input);
  EXPECT_EQ(big.GetSocketState(), 4u);
  EXPECT_EQ(big.GetSocket(), HaivisionSrtSocketBase::INVALID_SOCK);
  EXPECT_EQ(print.Count("Invalid maximum payload size."), 1u);

  // The nearest values outside the accepted range; its ends, 5 and 100, are configured
  // successfully in OutputKeyLengthAndOverhead.
  for (uint32_t overhead : {4u, 101u}) {
    Vireo::SrtOutputConfig_t output;
    output.bandwidthOverhead = overhead;
    HaivisionSrtOutputSocket socket(output);
    EXPECT_EQ(socket.GetSocketState(), 4u) << overhead;
  }
  // The capture spans the whole test, so this counts one line from each of the two sockets in the
  // loop.
  EXPECT_EQ(print.Count("Invalid bandwidth overhead."), 2u);

  Vireo::SrtInputConfig_t shortSecret;
  shortSecret.passphrase = "short";  // libsrt takes 10 to 79 characters
  HaivisionSrtInputSocket refused(shortSecret);
  EXPECT_EQ(refused.GetSocketState(), 4u);
  EXPECT_EQ(print.Count("SRTO_PASSPHRASE configuration fail : "), 1u);
}

TEST_F(SrtSocketOptionsTest, OutputKeyLengthAndOverhead) {
  // A key length needs both a pass phrase and a mode: the first row has a phrase but no mode, the
  // last a mode but no phrase, and both expect 0.
  struct Case_t {
    const char* passphrase;
    Vireo::SrtEncryptionMode_e mode;
    uint32_t overhead;
    int keyLength;
  } cases[] = {
      {"0123456789abc", Vireo::SrtEncryptionNone, 5, 0},
      {"0123456789abc", Vireo::SrtEncryptionAes16, 100, 16},
      {"0123456789abc", Vireo::SrtEncryptionAes32, 25, 32},
      {"", Vireo::SrtEncryptionAes32, 25, 0},
  };
  for (const Case_t& c : cases) {
    // Three rows share a pass phrase, so the mode is added to tell them apart in a failure.
    SCOPED_TRACE(c.passphrase + std::string(" mode ") + std::to_string(c.mode));
    Vireo::SrtOutputConfig_t config;
    config.passphrase = c.passphrase;
    config.encryptionMode = c.mode;
    config.bandwidthOverhead = c.overhead;
    config.latency = 250;
    HaivisionSrtOutputSocket socket(config);
    ASSERT_EQ(socket.GetSocketState(), 0u);
    EXPECT_EQ(ReadInt(socket, SRTO_PBKEYLEN), c.keyLength);
    EXPECT_EQ(ReadInt(socket, SRTO_OHEADBW), static_cast<int>(c.overhead));
    // The sender's configured latency goes into the peer latency, whereas the input test reads its
    // own back as receive latency.
    EXPECT_EQ(ReadInt(socket, SRTO_PEERLATENCY), 250);
    Vireo::SrtOutputStatus_t status;
    socket.GetStatus(status);
    // The status must agree with the key length libsrt reports. In the last row it is therefore
    // None, although AES-32 was configured.
    EXPECT_EQ(status.encryptionMode, c.keyLength == 16   ? Vireo::SrtEncryptionAes16
                                     : c.keyLength == 32 ? Vireo::SrtEncryptionAes32
                                                         : Vireo::SrtEncryptionNone);
  }
}

TEST(SrtTranslationTest, DecryptionStates) {
  // States 0 to 4 keep their number. The values just outside, 5 and -1, must become 0 instead of
  // passing through as unknown codes.
  const std::pair<int, uint32_t> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 0}, {-1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(HaivisionSrtSocketBase::TranslateDecryptionState(static_cast<SRT_KM_STATE>(c.first)), c.second)
        << c.first;
}

TEST(SrtTranslationTest, InputAndOutputStatistics) {
  CBytePerfMon stats;
  // Fields the test doesn't set stay zero, so the results depend on nothing but the values
  // assigned here.
  std::memset(&stats, 0, sizeof stats);
  stats.msTimeStamp = 123456;
  // Fractions are cut, not rounded: 12.9 ms is expected as 12.
  stats.msRTT = 12.9;
  stats.msRcvBuf = 80;
  stats.msRcvTsbPdDelay = 120;
  stats.pktSentNAK = -1;  // a 32-bit counter is sign-extended
  // Beyond 32 bits, as is the byte count below (5000000000 × 1316), so a narrowing anywhere in the
  // translation would show.
  stats.pktRecv = 5000000000LL;
  stats.byteRecv = 6580000000ULL;
  stats.pktRcvLoss = 40;
  stats.pktRcvDrop = 55;  // more dropped than lost in this interval: nothing recovered
  // Turned from megabits into bits per second and cut: 12345678.9 becomes 12345678.
  stats.mbpsBandwidth = 12.3456789;
  Vireo::SrtInputStatus_t in;
  HaivisionSrtInputSocket::TranslateInputStats(stats, in);
  EXPECT_EQ(in.upTime, 123456u);
  EXPECT_EQ(in.roundTripTime, 12u);
  EXPECT_EQ(in.bufferSize, 80u);
  EXPECT_EQ(in.latency, 120u);
  EXPECT_EQ(in.naks, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(in.receivedPackets, 5000000000ull);
  EXPECT_EQ(in.receivedBytes, 6580000000ull);
  EXPECT_EQ(in.lostPackets, 40u);
  EXPECT_EQ(in.uncorrectedPackets, 55u);
  EXPECT_EQ(in.recoveredPackets, 0u);
  EXPECT_EQ(in.linkBandwidth, 12345678u);
  // Recovered packets are those lost less those dropped: 40 - 15 = 25. With 55 dropped the
  // difference is -15, which the check above expects as 0 and not as a huge unsigned number.
  stats.pktRcvDrop = 15;
  HaivisionSrtInputSocket::TranslateInputStats(stats, in);
  EXPECT_EQ(in.recoveredPackets, 25u);

  // The same structure goes on to the sender's translation, so the round trip of 12 and the path
  // bandwidth of 12345678 below come from values set for the input.
  stats.msSndBuf = 30;
  stats.msSndTsbPdDelay = 125;
  // The sender reports the NAKs it received, the receiver those it sent; the -1 still in
  // pktSentNAK would show if the two were mixed up.
  stats.pktRecvNAK = 7;
  stats.pktSent = 100;
  stats.byteSent = 131600;
  stats.pktRetrans = 3;
  stats.byteRetrans = 3948;
  stats.pktSndDrop = 1;
  // The configured maximum and the estimated path bandwidth come from different fields, mbpsMaxBW
  // and mbpsBandwidth. 1.5 gives 1500000.
  stats.mbpsMaxBW = 1.5;
  Vireo::SrtOutputStatus_t out;
  HaivisionSrtOutputSocket::TranslateOutputStats(stats, out);
  EXPECT_EQ(out.roundTripTime, 12u);
  EXPECT_EQ(out.bufferSize, 30u);
  EXPECT_EQ(out.latency, 125u);
  EXPECT_EQ(out.naks, 7u);
  EXPECT_EQ(out.sentPackets, 100u);
  EXPECT_EQ(out.sentBytes, 131600u);
  EXPECT_EQ(out.resentPackets, 3u);
  EXPECT_EQ(out.resentBytes, 3948u);
  EXPECT_EQ(out.droppedPackets, 1u);
  EXPECT_EQ(out.maximumBandwidth, 1500000u);
  EXPECT_EQ(out.pathMaximumBandwidth, 12345678u);
}

}  // namespace
