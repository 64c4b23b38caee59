// Defaults and value semantics of the stream configuration and status records.
#include <gtest/gtest.h>

#include <utility>

#include "vireo/EncapConfig_t.h"
#include "vireo/FrameDropper.h"
#include "vireo/HlsRecords.h"
#include "vireo/IpPayloadReceive.h"
#include "vireo/NetTimeImpairer.h"
#include "vireo/RtpCorrector.h"
#include "vireo/SrtRecords.h"
#include "vireo/ZixiRecords.h"
#include "vireo/ZltpRecords.h"

namespace {

// Each record is built without arguments, so the values come from its own initialisers. A changed
// default alters the behaviour of callers that leave the field unset, and this test makes such a
// change visible.
TEST(StreamRecordsTest, SrtDefaults) {
  Vireo::SrtInputConfig_t in;
  EXPECT_EQ(in.callMode, 0u);
  EXPECT_EQ(in.remotePort, 0);
  EXPECT_EQ(in.localPort, 0);
  EXPECT_EQ(in.discoveryTimeout, 3000u);
  EXPECT_TRUE(in.passphrase.empty());
  EXPECT_TRUE(in.streamId.empty());
  // 1316 is 7 * 188, a whole number of transport packets.
  EXPECT_EQ(in.payloadSize, 1316u);
  EXPECT_EQ(in.latency, 20u);
  EXPECT_EQ(in.remoteIp, XP::CIpAddress());

  Vireo::SrtOutputConfig_t out;
  // Input and output keep separate latency defaults, 20 and 125; changing one must not carry over
  // to the other.
  EXPECT_EQ(out.latency, 125u);
  EXPECT_EQ(out.bandwidthOverhead, 25u);
  EXPECT_EQ(out.timeToLive, 64);
  EXPECT_EQ(out.typeOfService, 0);
  EXPECT_EQ(out.encryptionMode, 0u);
  EXPECT_EQ(out.payloadSize, 1316u);

  // Status records start at zero, so reading one before it has been filled gives zeros rather than
  // leftover memory.
  Vireo::SrtInputStatus_t inStatus;
  EXPECT_EQ(inStatus.connectionState, 0u);
  EXPECT_EQ(inStatus.naks, 0u);
  EXPECT_EQ(inStatus.recoveredPackets, 0u);
  Vireo::SrtOutputStatus_t outStatus;
  EXPECT_EQ(outStatus.pathMaximumBandwidth, 0u);
  EXPECT_EQ(outStatus.remoteDecryptionState, 0u);
}

TEST(StreamRecordsTest, ZltpZixiHlsDefaults) {
  Vireo::ZltpInputConfig_t zltp;
  // An actual interface name is the default here, while the HLS record below starts with an empty
  // one.
  EXPECT_EQ(zltp.interfaceName, "eth0");
  EXPECT_EQ(zltp.connectionTimeout, 3000u);
  EXPECT_EQ(zltp.connectMode, 1u);
  EXPECT_EQ(zltp.mode, 0u);
  EXPECT_EQ(zltp.reserved, 0u);
  EXPECT_EQ(zltp.bufferTime, 1000u);
  EXPECT_EQ(zltp.socketReceiveBuffer, 100u);
  EXPECT_EQ(Vireo::ZltpInputStatus_t().lostPackets, 0u);

  // The two directions have different default ports, so the remote records are not
  // interchangeable.
  EXPECT_EQ(Vireo::ZixiInputRemote_t().port, 2077);
  EXPECT_EQ(Vireo::ZixiOutputRemote_t().port, 2088);
  Vireo::ZixiOutputConfig_t zixiOut;
  EXPECT_EQ(zixiOut.maxBitrate, 8000000u);
  EXPECT_EQ(zixiOut.maxLatency, 4000u);
  EXPECT_EQ(zixiOut.fecOverhead, 30u);
  EXPECT_FALSE(zixiOut.ignoreTlsCertError);
  // No remote is preset: the port default above applies to an entry once the caller adds it.
  EXPECT_TRUE(zixiOut.remotes.empty());
  EXPECT_EQ(Vireo::ZixiInputConfig_t().decryptionMode, 0u);

  Vireo::HlsInputConfig_t hls;
  EXPECT_TRUE(hls.url.empty());
  EXPECT_TRUE(hls.nic.empty());
  EXPECT_EQ(Vireo::HlsInputStatus_t().reserved, 0u);
}

TEST(StreamRecordsTest, MpegOverIpStageDefaults) {
  Vireo::EncapConfig_t encap;
  EXPECT_FALSE(encap.useLastTimestamp);
  EXPECT_EQ(encap.sourceMac, XP::CMacAddress());
  Vireo::NetTimeImpairer::Config_t impairer;
  // The impairer and the dropper start switched off, yet most of their settings are nonzero.
  // Setting the enabled flag alone therefore leaves a dropper with count 1 and period 1000, not
  // one with nothing to do.
  EXPECT_FALSE(impairer.enabled);
  EXPECT_EQ(impairer.shape, 3u);
  EXPECT_EQ(impairer.period, 1000u);
  EXPECT_EQ(impairer.amplitude, 1u);
  EXPECT_EQ(impairer.secondAmplitude, 0u);
  Vireo::FrameDropper::Config_t dropper;
  EXPECT_FALSE(dropper.enabled);
  EXPECT_EQ(dropper.dropCount, 1u);
  EXPECT_EQ(dropper.dropPeriod, 1000u);
  Vireo::RtpCorrector::RtpCounters_t counters;
  EXPECT_EQ(counters.lost + counters.duplicate + counters.outOfOrder + counters.discontinuity, 0u);
  EXPECT_TRUE(Vireo::IpPayloadReceive::IpConfig_t().igmpFilterList.empty());
}

// The numbers the receivers and the transmitter hand over unchanged: 1 UDP, 2 RTP; filter
// mode 0 excludes the listed sources (none listed: every source), 1 includes only them.
TEST(StreamRecordsTest, EncapsulationAndFilterModeNumbers) {
  // Written as literals so that reordering or inserting an enumerator fails here, even though code
  // using the names would still compile.
  EXPECT_EQ(1u, Vireo::IpEncapsulationUdp);
  EXPECT_EQ(2u, Vireo::IpEncapsulationRtp);
  EXPECT_EQ(0u, Vireo::IpPayloadReceive::IgmpFilterExclude);
  EXPECT_EQ(1u, Vireo::IpPayloadReceive::IgmpFilterInclude);
}

// The HLS reader's connection states, by number, as the HLS input words them.
TEST(StreamRecordsTest, HlsConnectionStateNumbers) {
  // The eight states run from 0 to 7 without a gap. A new state has to go at the end, or the
  // numbers after it move.
  const struct {
    Vireo::HlsStatus_e state;
    uint32_t number;
  } states[] = {{Vireo::HlsStatusInvalid, 0},          {Vireo::HlsStatusUnableToProcess, 1},
                {Vireo::HlsStatusConnecting, 2},       {Vireo::HlsStatusParseProfileFail, 3},
                {Vireo::HlsStatusNoProfileSelected, 4}, {Vireo::HlsStatusProfileNotFound, 5},
                {Vireo::HlsStatusReading, 6},          {Vireo::HlsStatusEndOfReading, 7}};
  for (const auto& s : states) EXPECT_EQ(static_cast<uint32_t>(s.state), s.number);
  // A status nobody has filled in reads as the invalid state, whose number is 0.
  EXPECT_EQ(Vireo::HlsInputStatus_t().connectionState, Vireo::HlsStatusInvalid);
}

// The lists must be copied element by element. If copies shared them, editing one configuration
// would change another already handed out.
TEST(StreamRecordsTest, CopiesOfRecordsWithListsAreIndependent) {
  Vireo::ZixiOutputConfig_t source;
  source.remotes.push_back(Vireo::ZixiOutputRemote_t());
  source.remotes[0].host = "192.0.2.10";
  Vireo::ZixiInterfaceBondingConfig_t nic;
  nic.ipAddress = XP::CIpAddress("10.0.0.61");
  nic.priority = 2;
  source.interfaces.push_back(nic);

  Vireo::ZixiOutputConfig_t copy(source);
  copy.remotes[0].host = "192.0.2.99";
  // The copy now has two interfaces and the source still one, which shows that growing a list is
  // as separate as editing an element.
  copy.interfaces.push_back(nic);
  EXPECT_EQ(source.remotes[0].host, "192.0.2.10");
  EXPECT_EQ(source.interfaces.size(), 1u);
  EXPECT_EQ(copy.interfaces[0].ipAddress, XP::CIpAddress("10.0.0.61"));

  // The edited host and both interfaces must arrive in the new record. The moved-from copy is not
  // read again, since its contents are unspecified.
  Vireo::ZixiOutputConfig_t moved(std::move(copy));
  EXPECT_EQ(moved.remotes[0].host, "192.0.2.99");
  EXPECT_EQ(moved.interfaces.size(), 2u);

  Vireo::SrtInputStatus_t status;
  status.remoteIp = XP::CIpAddress("192.0.2.1");
  status.receivedBytes = 1316;
  // The same holds for a status record: address and byte count come across, and the old object is
  // left alone afterwards.
  Vireo::SrtInputStatus_t movedStatus = std::move(status);
  EXPECT_EQ(movedStatus.remoteIp, XP::CIpAddress("192.0.2.1"));
  EXPECT_EQ(movedStatus.receivedBytes, 1316u);
}

}  // namespace
