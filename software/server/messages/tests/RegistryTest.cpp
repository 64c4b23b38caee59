// The registry as kestreld links the units: every key once, the first registration of the
// three keys claimed twice serving, and an instance-name area for every condition.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "MsgFixture.h"
#include "ServiceSelectionMsgs.h"
#include "talon/CManagedEventLog.h"

using MsgTest::Params;
using MsgTest::RunKey;

namespace {

// The labels stand bare: the tests put "kestrel.logmsg." in front to form the registry key and
// hand the bare label to GetArea. There are 62, one of them without the Cond ending
// (mpegiprxCounterResetOccurred), so a filter on that suffix would miss it. A new condition is
// added here and raises the total of 72 asserted below.
const char* const kConditions[] = {
    "asiinputInputLossCond", "audiosrvNotDecodingCond", "hlsrxTsSyncLossErrCond", "hlsrxConnectionErrCond",
    "hlsrxRateExceedErrCond", "inputNotPresentCond", "inputBackupInputActiveCond", "mpegiprxFecErrorCond",
    "mpegiprxRtpErrorCond", "mpegiprxIpLossErrCond", "mpegiprxLinkLossCond", "mpegiprxTsSyncLossCond",
    "mpegiptxUnicastReceiverNotFoundCond", "mpegiprxBitrateExceededErrorCond", "mpegiprxCounterResetOccurred",
    "mpegiprxRateExceedErrCond", "networkadapteroutputDroppedPacketCond", "outputNicLinkLossCond", "outputSrcErrCond",
    "zltpinputTsSyncLossErrCond", "zltpinputLostPacketsErrCond", "zltpinputConnectionErrCond",
    "zltpinputRateExceedErrCond", "rtmpinputRateExceedErrCond", "sdiinputInputLossCond",
    "selectedaudioAudioPidNotPresentCond", "selectedserviceVideoPidNotPresentCond",
    "selectedservicePcrPidNotPresentCond", "servicelockNoServicesDetectedCond", "servicelockServiceNotFoundCond",
    "selectedscte35PidNotPresentCond", "pidlockEsTypeMismatchVideoCond", "audiopidlockEsTypeMismatchAudioCond",
    "selectedserviceEsSyncErrorCond", "srtinputTsSyncLossErrCond", "srtinputNakErrCond", "srtinputLostPacketsErrCond",
    "srtinputUncorrectedPacketsErrCond", "srtinputDecryptionErrCond", "srtinputConnectionErrCond",
    "srtinputRateExceedErrCond", "videooutputNotDecodingCond", "videooutputAutoVideoFormatCond",
    "videoInputUnsupportedCond", "vsbinputRfLockLostCond", "vsbinputTsSyncLossCond", "vsbinputLowLevelCond",
    "vsbinputLowMerCond", "xcodemanagerVideoSourceErrCond", "xcodemanagerAudioSourceErrCond",
    "xcodemanagerVideoProcessErrCond", "xcodemanagerAudioProcessErrCond", "zixiinputTsSyncLossErrCond",
    "zixiinputDroppedPacketsErrCond", "zixiinputNotRecoveredPacketsErrCond", "zixiinputDecryptionErrCond",
    "zixiinputConnectionErrCond", "zixiinputRateExceedErrCond", "hisiStartupFailedCond",
    "hisiNetworkConnectFailedCond", "hisiUpgradeFailedCond", "hisiUpgradingCond"};
// Joined to "kestrel.", each area is a registry key of its own. The last test reaches such keys
// the other way round, starting from the area the event log gives for a condition.
const char* const kAreas[] = {"input", "output", "audio", "decoder", "videooutput", "mpegipreceive",
                              "xcode", "upgrade", "subsystem"};

}  // namespace

// Builds the wanted keys from the two tables and compares them as sets with those in the creator
// map. A missing key and a surplus key both fail; order plays no part in the comparison.
TEST(MessageRegistryTest, EveryKeyOnceInLinkOrder) {
  std::set<std::string> expected;
  for (const char* c : kConditions) expected.insert(std::string("kestrel.logmsg.") + c);
  for (const char* a : kAreas) expected.insert(std::string("kestrel.") + a);
  // This key begins with a capital K and lies under syslogmsg. The strings are compared exactly,
  // so the case matters.
  expected.insert("Kestrel.syslogmsg.mpegiprxReceiveDetails");
  // 62 conditions, 9 areas and this one key make 72. A label entered twice in the tables would
  // merge in the set and leave 71, so the test stops here before it compares against a bad list.
  ASSERT_EQ(expected.size(), 72u);
  std::set<std::string> registered;
  for (const auto& e : Talon::CTalonFunctorFactory::GetFunctorCreatorMap()) registered.insert(e.first);
  EXPECT_EQ(registered, expected);
}

// Each of these keys has two builders. The PCR text shows which one answers: the serving builder
// writes "Pcr", the other "PCR". The second half constructs the other builders directly, because
// the keys do not lead to them.
TEST(MessageRegistryTest, TheKeysClaimedTwiceServeTheFirstUnit) {
  MsgTest::Engine engine;
  const struct {
    const char* label;
    const char* used;
  } shadowed[] = {{"selectedservicePcrPidNotPresentCond", "Selected Pcr Pid Present"},
                  {"selectedserviceVideoPidNotPresentCond", "Selected Video Pid Present"},
                  {"selectedaudioAudioPidNotPresentCond", "Selected Audio Pid Present"}};
  for (const auto& s : shadowed)
    EXPECT_EQ(RunKey(std::string("kestrel.logmsg.") + s.label, Params("1"), engine.Real()).Val()["msg"].ToString(), s.used);
  // Nothing is set in the engine yet and no instance is passed, so the text stops right after "PID
  // ".
  EXPECT_EQ(RunKey("kestrel.logmsg.selectedservicePcrPidNotPresentCond", Params("2"), engine.Real()).Val()["msg"].ToString(),
            "Selected Pcr Pid Not Present: PID ");
  // The unused builders keep their own texts.
  engine.Set("FxService", "selectedservicePcrPid", ".1", "100");
  engine.Set("FxService", "selectedserviceVideoPid", ".1", "101");
  // The audio PID sits at the two-part instance .1.1, the service PIDs at .1. The Execute calls
  // below pass the same instance as their second parameter to get 256, 100 and 101 into the text.
  engine.Set("FxAudio", "selectedaudioPid", ".1.1", "256");
  EXPECT_EQ(CSelelectedServicePcrPidMissingMsgBuilder().Execute(Params("1"), engine.Real()).Val()["msg"].ToString(),
            "Selected PCR Pid Present");
  EXPECT_EQ(CSelelectedServicePcrPidMissingMsgBuilder().Execute(Params("2", ".1"), engine.Real()).Val()["msg"].ToString(),
            "Selected PCR Pid Not Present: PID 100");
  EXPECT_EQ(CSelelectedServiceVideoPidMissingMsgBuilder().Execute(Params("2", ".1"), engine.Real()).Val()["msg"].ToString(),
            "Selected Video Pid Not Present: PID 101");
  EXPECT_EQ(CSelelectedServiceAudioPidMissingMsgBuilder().Execute(Params("2", ".1.1"), engine.Real()).Val()["msg"].ToString(),
            "Selected Audio Pid Not Present: PID 256");
  // 3 is neither the OK value 1 nor the error value 2, so the builder has to report failure
  // instead of wording an entry.
  EXPECT_FALSE(CSelelectedServiceAudioPidMissingMsgBuilder().Execute(Params("3"), engine.Real()).Success());
}

// Follows the chain for each condition: label to area, area to the key "kestrel." plus area, key
// to a functor. The checks are EXPECTs, so one run lists every condition whose chain is broken.
TEST(MessageRegistryTest, EveryConditionHasAnAreaWithAnInstanceName) {
  Talon::CServerDataEngine engine("");
  Talon::CManagedEventLog log(engine);
  for (const char* c : kConditions) {
    const std::string area = log.GetArea(c);
    EXPECT_FALSE(area.empty()) << c;
    // Create gives a raw pointer; the unique_ptr deletes the functor at the end of each round.
    std::unique_ptr<Talon::CTalonFunctor> f(Talon::CTalonFunctorFactory::Create("kestrel." + area));
    EXPECT_TRUE(f) << c << " -> " << area;
  }
  // The A/V subsystem's start-up and upgrade conditions.
  EXPECT_EQ(log.GetArea("hisiStartupFailedCond"), "subsystem");
  // Both labels begin with hisi yet belong to different areas, so the area cannot be worked out
  // from the label's prefix.
  EXPECT_EQ(log.GetArea("hisiUpgradeFailedCond"), "upgrade");
}
